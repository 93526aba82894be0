// Constructions on the overlay: the convex hull of the points of one or two
// shapes, and the buffer of a shape grown (or, for polygons, shrunk) by a
// distance. The buffer is the region the shape's raw offset curve winds
// round (round joins and caps on the circle template), noded once; the
// union of circles and segment pieces, united in chunks so that no single
// union grows with the length of the line, gives the same region far more
// slowly and stays as the reference the curve is checked against.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisBufferCurve.h"
#include "engine/vector/GisTopologyModel.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int32_t BUFFER_CHUNK = 1000;
constexpr int32_t BUFFER_GROUP = 5;
constexpr int32_t BUFFER_DEFAULT_SEGMENTS = 9;
// The points of a part copied between two chances to stop.
constexpr int32_t BUFFER_COPY_BLOCK = 1 << 16;
// The most segments a quarter circle takes: the circle's template holds four
// times as many vertices, which must stay countable and fit in memory.
constexpr int32_t BUFFER_MAX_SEGMENTS = 1 << 20;
// The most points the offset curve of a shape may take (a few hundred bytes
// of work each, a couple of gigabytes at most): past that the segments
// asked for are refused.
constexpr double BUFFER_MAX_CURVE_POINTS = double(1 << 23);
// The vertex tolerance of a buffer's unions, at least, in steps between
// neighbouring numbers at the largest coordinate.
constexpr double BUFFER_TOLERANCE_STEPS = 4;
constexpr double SQRT_HALF = 0.7071067811865476;
// The raw curve's snapping, at least, in bits below the largest coordinate
// of the source ...
constexpr int BUFFER_PLACE_BITS = 48;
// ... but at most, in bits below the outline's extent and below the
// distance (the noding holds to some 2^-18 of the extent; these leave a
// margin).
constexpr int BUFFER_SIZE_BITS = 24;
constexpr int BUFFER_DISTANCE_BITS = 16;
// The region, rounded to doubles more than 2^-BUFFER_ROUNDED_BITS of the
// distance apart, is noded again where it lies.
constexpr int BUFFER_ROUNDED_BITS = 8;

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

namespace {

// An upper bound of the points the offset curve of a shape takes with n
// segments a quarter circle: a circle round each point, and along each
// part its segments' ends on both sides, the arc round each turn (n steps
// a quarter turn) and a line's round ends.
double curvePoints(const TGIS_Shape& s, bool poly, int32_t n) {
  const double perRadian = 2.0 * n / PI;
  const TGIS_ShapeType kind = s.getShapeType();
  double total = 0;
  for (int32_t r = 0; r < s.GetNumParts(); ++r) {
    const int32_t k = s.GetPartSize(r);
    if (kind == gisShapeTypePoint || kind == gisShapeTypeMultiPoint) {
      total += double(k) * (4.0 * n + 1);
      continue;
    }
    total += 4.0 * k + 8;
    if (!poly) total += 2 * (2.0 * n + 1);
    // The turns between successive segments (round the ring's start too).
    TGIS_Point prev{0, 0}, dir{0, 0}, first{0, 0};
    bool have = false, haveFirst = false;
    auto turn = [&](const TGIS_Point& to) {
      const TGIS_Point e{to.X - prev.X, to.Y - prev.Y};
      if (e.X == 0 && e.Y == 0) return;
      if (have) total += std::fabs(std::atan2(dir.X * e.Y - dir.Y * e.X, dir.X * e.X + dir.Y * e.Y)) * perRadian + 1;
      if (!haveFirst) {
        first = e;
        haveFirst = true;
      }
      dir = e;
      have = true;
      prev = to;
    };
    for (int32_t i = 0; i < k; ++i) {
      const TGIS_Point q = s.GetPoint(r, i);
      if (i == 0) {
        prev = q;
        continue;
      }
      turn(q);
    }
    if (poly && k > 0) {
      turn(s.GetPoint(r, 0));
      if (haveFirst && have)
        total += std::fabs(std::atan2(dir.X * first.Y - dir.Y * first.X, dir.X * first.X + dir.Y * first.Y)) * perRadian + 1;
    }
  }
  return total;
}

// Runs a construction, an allocation failure in it raised as the engine's
// error.
template <class F> std::unique_ptr<TGIS_Shape> withinMemory(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    throw EGIS_Exception(GIS_RS_ERR_BADPARAM, "buffer beyond memory", 0);
  }
}

// What both constructions settle before any work. Answers false where the
// result is known already (in `early`: nil for no shape, a kind without a
// buffer, or a negative distance of anything but a polygon; a copy for
// distance 0); else the polygon is repaired when asked, `d` is the
// distance's size, `n` the segments of the circle's template, and the
// progress starts afresh.
bool bufferStart(TGIS_Topology& topology, TGIS_Shape* shape, int32_t segments, bool fix, double distance,
                 std::unique_ptr<TGIS_Shape>& early, bool& poly, double& d, int32_t& n) {
  early.reset();
  if (!shape) return false;
  if (distance == 0) {
    early = shape->CreateCopy();
    return false;
  }
  if (!std::isfinite(distance)) throw EGIS_Exception(GIS_RS_ERR_GEOMETRY, "distance not finite", 0);
  if (segments > BUFFER_MAX_SEGMENTS) throw EGIS_Exception(GIS_RS_ERR_BADPARAM, "segments", 0);
  GisTopologyCheckFinite(shape);
  const TGIS_ShapeType kind = shape->getShapeType();
  poly = kind == gisShapeTypePolygon;
  if (kind != gisShapeTypePoint && kind != gisShapeTypeMultiPoint && kind != gisShapeTypeArc && !poly)
    return false;
  if (distance < 0 && !poly) return false;
  if (fix && poly) topology.FixShape(shape, false);
  d = std::fabs(distance);
  n = segments > 0 ? segments : BUFFER_DEFAULT_SEGMENTS;
  // The work and memory follow the points of the curve: a count of segments
  // that the shape's turns would make into more is refused before any.
  if (curvePoints(*shape, poly, n) > BUFFER_MAX_CURVE_POINTS)
    throw EGIS_Exception(GIS_RS_ERR_BADPARAM, "segments", 0);
  // Progress runs over three events a point.
  topology.BusyPos = 0;
  topology.BusyEnd = 3 * std::max(1, shape->GetNumPoints());
  topology.BusySpan = 0;
  topology.Aborted = false;
  return true;
}

// A buffer's answer, after the closing (-1, -1) progress event.
std::unique_ptr<TGIS_Shape> bufferFinish(TGIS_Topology& topology, std::unique_ptr<TGIS_Shape> r) {
  topology.BusySpan = 0;
  if (topology.OnBusy) {
    bool abort = false;
    topology.OnBusy(&topology, -1, -1, abort);
  }
  return r;
}

// The pieces a buffer unites: circles around points and segments closed by
// a half circle at their end, all clockwise from one template of 4n
// vertices at fixed angles. A piece is written as its ring of points (no
// closing point) at the end of a buffer shared by a whole chunk.
class BufferPieces {
public:
  BufferPieces(int32_t n, double d) : n_(n), d_(d) {
    tpl_.reserve(static_cast<size_t>(4 * n));
    for (int32_t k = 0; k < 4 * n; ++k) {
      const double a = k * PI / (2.0 * n);
      tpl_.push_back({d * std::sin(a), -d * std::cos(a)});
    }
  }

  void circle(const TGIS_Point& c, std::vector<TGIS_Point>& out) const {
    for (int32_t k = 4 * n_ - 1; k >= 0; --k)
      out.push_back({c.X + tpl_[static_cast<size_t>(k)].X, c.Y + tpl_[static_cast<size_t>(k)].Y});
  }

  // The direction of segment PR (its angle from the x axis, in [0, 2 pi))
  // and the offset to its right; false for a segment of length 0.
  bool frame(const TGIS_Point& P, const TGIS_Point& R, double& t, TGIS_Point& right) const {
    const double dx = R.X - P.X, dy = R.Y - P.Y;
    if (dx == 0 && dy == 0) return false;
    t = std::atan2(dy, dx);
    if (t < 0) t += 2 * PI;
    right = {d_ * std::sin(t), -d_ * std::cos(t)};
    return true;
  }

  // The ring of segment PR, of its frame.
  void segment(const TGIS_Point& P, const TGIS_Point& R, double t, const TGIS_Point& right,
               std::vector<TGIS_Point>& out) const {
    out.push_back({P.X + right.X, P.Y + right.Y});
    out.push_back({P.X - right.X, P.Y - right.Y});
    out.push_back({R.X - right.X, R.Y - right.Y});
    // Template vertices strictly between the right offset (index k0) and
    // the left one (k0 + 2n), from the left around the front.
    const double k0 = t * 2 * n_ / PI;
    const int32_t base = static_cast<int32_t>(std::floor(k0));
    const bool whole = k0 == base;
    const int32_t m4 = 4 * n_;
    for (int32_t j = whole ? 2 * n_ - 1 : 2 * n_; j >= 1; --j) {
      const TGIS_Point& q = tpl_[static_cast<size_t>(((base + j) % m4 + m4) % m4)];
      out.push_back({R.X + q.X, R.Y + q.Y});
    }
    out.push_back({R.X + right.X, R.Y + right.Y});
  }

private:
  int32_t n_;
  double d_;
  std::vector<TGIS_Point> tpl_;
};

using OwnedContour = std::unique_ptr<T_Contour>;

bool emptyContour(const T_Contour* c) { return !c || c->VertexTotal() == 0; }

// Rings laid end to end: what a polygon shape of those parts holds, without
// the closing points. Pieces, and the unions between the steps of a buffer,
// wait in this form instead of in shapes.
struct Rings {
  std::vector<TGIS_Point> Pts;
  std::vector<int32_t> Counts;

  TGIS_Extent box(size_t from, size_t to) const {
    TGIS_Extent e{Pts[from].X, Pts[from].Y, Pts[from].X, Pts[from].Y};
    for (size_t i = from + 1; i < to; ++i) {
      e.XMin = std::min(e.XMin, Pts[i].X);
      e.YMin = std::min(e.YMin, Pts[i].Y);
      e.XMax = std::max(e.XMax, Pts[i].X);
      e.YMax = std::max(e.YMax, Pts[i].Y);
    }
    return e;
  }
  // A contour's rings as a shape would take them (WriteToShape: the
  // vertices' origins, empty rings left out).
  static Rings of(const T_Contour& c) {
    Rings r;
    r.Pts.reserve(static_cast<size_t>(c.VertexTotal()));
    for (const auto& p : c.Parts) {
      if (!p->Count) continue;
      for (const T_Vertex* v : p->walk()) r.Pts.push_back(v->Origin);
      r.Counts.push_back(p->Count);
    }
    return r;
  }
  std::unique_ptr<TGIS_Shape> shape(TGIS_LayerVectorContract* layer) const {
    auto s = GisCreateShape(gisShapeTypePolygon, nullptr, {}, false, 0, layer);
    auto* p = static_cast<TGIS_ShapePolygon*>(s.get());
    s->Lock(gisLockExtent);
    size_t at = 0;
    for (int32_t c : Counts) {
      s->AddPart();
      for (int32_t k = 0; k < c; ++k) p->AddPointUnconditional(Pts[at++]);
    }
    s->Unlock();
    s->setFixed(true);
    return s;
  }
};

// Unites items 0 .. n-1 (made into contours by `make` when their turn
// comes) two by two in the order UnionOnList takes a list of polygons; each
// union's result goes on to the next one as it is. `step` follows each
// union and answers false to stop (nil then). Nil when nothing is left.
template <class Make, class Step>
OwnedContour uniteBalanced(TGIS_Topology& t, size_t n, Make&& make, Step&& step, bool& stopped) {
  stopped = false;
  auto unite = [&](OwnedContour x, OwnedContour y) -> OwnedContour {
    if (emptyContour(x.get())) return y;
    if (emptyContour(y.get())) return x;
    return t.combineCPolygons(x.get(), y.get(), gisTopologyCombineTypeUnion);
  };
  std::vector<OwnedContour> l1, l2;
  for (size_t k = 0; k + 1 < n; k += 2) {
    OwnedContour r = unite(make(k), make(k + 1));
    if (!step()) return stopped = true, nullptr;
    l1.push_back(std::move(r));
    if (n >= 8 && l1.size() == 2) {
      OwnedContour r2 = unite(std::move(l1[0]), std::move(l1[1]));
      l1.clear();
      if (!step()) return stopped = true, nullptr;
      l2.push_back(std::move(r2));
    }
  }
  if (!l2.empty()) {
    for (auto& c : l1) l2.push_back(std::move(c));
    l1 = std::move(l2);
  }
  if (n % 2 == 1) l1.push_back(make(n - 1));
  while (l1.size() >= 2) {
    std::vector<OwnedContour> next;
    next.reserve(l1.size() / 2 + 1);
    for (size_t k = 0; k + 1 < l1.size(); k += 2) {
      next.push_back(unite(std::move(l1[k]), std::move(l1[k + 1])));
      if (!step()) return stopped = true, nullptr;
    }
    if (l1.size() % 2 == 1) next.push_back(std::move(l1.back()));
    l1 = std::move(next);
  }
  if (l1.size() != 1 || emptyContour(l1[0].get())) return nullptr;
  return std::move(l1[0]);
}

// The box uniteList takes its tolerance from: the first of the largest.
template <class Box> TGIS_Extent largestBox(size_t n, Box&& boxOf) {
  size_t best = 0;
  double bestSize = -1;
  for (size_t k = 0; k < n; ++k) {
    const TGIS_Extent e = boxOf(k);
    const double size = std::max(e.XMax - e.XMin, e.YMax - e.YMin);
    if (size > bestSize) {
      bestSize = size;
      best = k;
    }
  }
  return boxOf(best);
}

// Pieces far from the origin are small beside their coordinates: the
// tolerance taken from their size alone can fall below the spacing of the
// numbers there, and the offsets of a line run both ways, equal but for
// their last bits, then cross instead of meeting. The vertex tolerance is
// kept at a few steps of the largest coordinate of the box.
void floorTolerance(TGIS_Topology& t, const TGIS_Extent& box) {
  const double m = std::max({std::fabs(box.XMin), std::fabs(box.XMax), std::fabs(box.YMin), std::fabs(box.YMax)});
  const double step = std::nextafter(m, HUGE_VAL) - m;
  const double vt = BUFFER_TOLERANCE_STEPS * step;
  if (!(t.VertexTolerance < vt) || !std::isfinite(vt)) return;
  t.setComputedTolerance(vt / 0.9 / SQRT_HALF * 2);
}

// The union of a list of ring sets (pieces or partial unions; n >= 2)
// under the tolerance of the largest, with progress over `span` from
// BusyPos. Nil when nothing is left or the work was aborted. `make` (t, k)
// makes item k's contour on t.
template <class Box, class Make>
OwnedContour uniteList(TGIS_Topology& t, size_t n, Box&& boxOf, Make&& make, int32_t span) {
  const TGIS_Extent largest = largestBox(n, boxOf);
  t.ShapeA = t.ShapeB = nullptr;
  t.computeToleranceFor(&largest, 1);
  floorTolerance(t, largest);
  const int32_t base = t.BusyPos;
  const int64_t unionsAll = std::max<int64_t>(1, static_cast<int64_t>(n) - 1);
  int64_t unions = 0;
  t.BusyOn = static_cast<bool>(t.OnBusy);
  t.BusySpan = 0;
  auto step = [&]() {
    ++unions;
    t.BusySpan = 0;
    // An abort ends the work: no event follows but the closing one.
    if (t.Aborted) return false;
    if (!t.OnBusy) return true;
    t.BusyPos = base + static_cast<int32_t>(span * unions / unionsAll);
    bool abort = false;
    t.OnBusy(&t, t.BusyPos, t.BusyEnd, abort);
    if (abort) t.Aborted = true;
    return !t.Aborted;
  };
  bool stopped = false;
  OwnedContour r = uniteBalanced(t, n, [&](size_t k) { return make(t, k); }, step, stopped);
  t.BusyPos = base + span;
  return stopped ? nullptr : std::move(r);
}

// What the buffer's curve is laid out from: a part, or one point of a
// multipoint (Index), with its box.
struct BufferItem {
  int32_t Part, Index;
  TGIS_Extent Box;
};

// The items in groups whose outlines (their boxes grown by the distance)
// cannot meet those of another group: `order` lists the items group after
// group, `ends` where each group ends in it. The items are split at every
// gap across x, each part then at every gap across y, and so on until no
// part splits either way.
void groupApart(const std::vector<BufferItem>& items, double d, std::vector<int32_t>& order,
                std::vector<size_t>& ends) {
  order.resize(items.size());
  for (size_t k = 0; k < items.size(); ++k) order[k] = static_cast<int32_t>(k);
  ends.clear();
  if (items.size() == 1) {
    ends.push_back(1);
    return;
  }
  // The template's vertices lie within the distance but for their rounding
  // (and that of the coordinates they are added to): a margin over it.
  double mag = 0;
  for (const BufferItem& it : items)
    mag = std::max({mag, std::fabs(it.Box.XMin), std::fabs(it.Box.XMax), std::fabs(it.Box.YMin),
                    std::fabs(it.Box.YMax)});
  const double grow = d * 1.001 + 8 * (std::nextafter(mag, HUGE_VAL) - mag);
  struct Span {
    size_t From, To;
    bool AlongX, OtherWhole;  // the other way is known to have no gap
  };
  std::vector<Span> todo{{0, items.size(), true, false}};
  std::vector<int32_t> done;
  done.reserve(items.size());
  std::vector<size_t> doneEnds;
  while (!todo.empty()) {
    const Span s = todo.back();
    todo.pop_back();
    auto lo = [&](int32_t k) {
      const TGIS_Extent& e = items[static_cast<size_t>(k)].Box;
      return s.AlongX ? e.XMin : e.YMin;
    };
    auto hi = [&](int32_t k) {
      const TGIS_Extent& e = items[static_cast<size_t>(k)].Box;
      return s.AlongX ? e.XMax : e.YMax;
    };
    const auto b = order.begin() + static_cast<std::ptrdiff_t>(s.From);
    const auto e = order.begin() + static_cast<std::ptrdiff_t>(s.To);
    std::sort(b, e, [&](int32_t x, int32_t y) { return lo(x) < lo(y); });
    std::vector<size_t> cuts;
    double reach = hi(*b) + grow;
    for (size_t k = s.From + 1; k < s.To; ++k) {
      const int32_t it = order[k];
      if (lo(it) - grow > reach) cuts.push_back(k);
      reach = std::max(reach, hi(it) + grow);
    }
    if (cuts.empty()) {
      if (s.OtherWhole) {
        done.insert(done.end(), b, e);
        doneEnds.push_back(done.size());
      } else {
        todo.push_back({s.From, s.To, !s.AlongX, true});
      }
      continue;
    }
    cuts.push_back(s.To);
    for (size_t k = 0, from = s.From; k < cuts.size(); from = cuts[k++])
      todo.push_back({from, cuts[k], !s.AlongX, false});
  }
  // Each group in the order of the shape, the groups by their first item.
  std::vector<std::pair<size_t, size_t>> spans;
  for (size_t g = 0, from = 0; g < doneEnds.size(); from = doneEnds[g++]) {
    std::sort(done.begin() + static_cast<std::ptrdiff_t>(from),
              done.begin() + static_cast<std::ptrdiff_t>(doneEnds[g]));
    spans.push_back({from, doneEnds[g]});
  }
  std::sort(spans.begin(), spans.end(), [&](const auto& x, const auto& y) { return done[x.first] < done[y.first]; });
  order.clear();
  for (const auto& [from, to] : spans) {
    order.insert(order.end(), done.begin() + static_cast<std::ptrdiff_t>(from),
                 done.begin() + static_cast<std::ptrdiff_t>(to));
    ends.push_back(order.size());
  }
}

// The rings of src moved by `by`, appended to dst (or in place when both
// are the same): each vertex is rounded to the doubles where it lands,
// neighbours that rounding merges are kept once and a ring left with fewer
// than 3 vertices there (one far thinner than the doubles' step) is
// dropped.
void moveBack(const gis_buffer::RingSet& src, const TGIS_Point& by, gis_buffer::RingSet& dst) {
  const bool same = &src == &dst;
  size_t w = same ? 0 : dst.Pts.size(), rw = same ? 0 : dst.Counts.size(), at = 0;
  const size_t rings = src.Counts.size();
  if (!same) {
    dst.Pts.resize(w + src.Pts.size());
    dst.Counts.resize(rw + rings);
  }
  for (size_t r = 0; r < rings; ++r) {
    const size_t n = static_cast<size_t>(src.Counts[r]), from = w;
    for (size_t k = at; k < at + n; ++k) {
      const TGIS_Point p{src.Pts[k].X + by.X, src.Pts[k].Y + by.Y};
      if (w > from && GisIsSamePoint(dst.Pts[w - 1], p)) continue;
      dst.Pts[w++] = p;
    }
    while (w - from > 1 && GisIsSamePoint(dst.Pts[w - 1], dst.Pts[from])) --w;
    at += n;
    if (w - from < 3) {
      w = from;
      continue;
    }
    dst.Counts[rw++] = static_cast<int32_t>(w - from);
  }
  dst.Pts.resize(w);
  dst.Counts.resize(rw);
}

// Rounded to doubles a good part of the distance apart (a shape or a
// distance of a few of their steps, far out), the rings of a region from
// ring `ring` on may cross or touch themselves or each other: they are
// noded once more where they now lie, round one of those doubles on a grid
// of their step, so that the answer is the region they wind round with
// every vertex a double there (the nearest region those doubles hold).
// Left as they are when the doubles there are fine beside the distance,
// unless `always` (the rounding may have closed a slit the region's own
// size kept open: the ring then ran down it and back, a spike of no width).
// `pause` is a chance to stop now and then: when it answers false the rings
// are left as they are.
void renodeRounded(gis_buffer::RingSet& rs, size_t ring, double d, double tolerance,
                   const std::function<bool()>& pause, bool always = false) {
  size_t from = 0;
  for (size_t r = 0; r < ring; ++r) from += static_cast<size_t>(rs.Counts[r]);
  if (from >= rs.Pts.size()) return;
  TGIS_Extent box{rs.Pts[from].X, rs.Pts[from].Y, rs.Pts[from].X, rs.Pts[from].Y};
  for (size_t k = from; k < rs.Pts.size(); ++k) {
    box.XMin = std::min(box.XMin, rs.Pts[k].X);
    box.YMin = std::min(box.YMin, rs.Pts[k].Y);
    box.XMax = std::max(box.XMax, rs.Pts[k].X);
    box.YMax = std::max(box.YMax, rs.Pts[k].Y);
  }
  const double mag = std::max({std::fabs(box.XMin), std::fabs(box.XMax), std::fabs(box.YMin), std::fabs(box.YMax)});
  if (!(mag > 0) || !std::isfinite(mag)) return;
  const double step = std::ldexp(1.0, std::ilogb(mag) - 52);
  if (!always && !(step > std::ldexp(d, -BUFFER_ROUNDED_BITS))) return;
  const TGIS_Point c{std::nearbyint((box.XMin / 2 + box.XMax / 2) / step) * step,
                     std::nearbyint((box.YMin / 2 + box.YMax / 2) / step) * step};
  // Each ring reversed: outer rings (clockwise) then wind once round what
  // they hold, holes take it back.
  gis_buffer::RingSet in, out;
  in.Pts.reserve(rs.Pts.size() - from);
  for (size_t r = ring, at = from; r < rs.Counts.size(); ++r) {
    const size_t n = static_cast<size_t>(rs.Counts[r]);
    for (size_t k = at + n; k-- > at;) in.Pts.push_back({rs.Pts[k].X - c.X, rs.Pts[k].Y - c.Y});
    in.Counts.push_back(rs.Counts[r]);
    at += n;
  }
  bool crowded = false;
  // The points lie on the doubles' grid already: a finer one keeps the
  // noding's reach (a few of its steps) off their neighbours.
  const double grid = step / 16;
  if (!gis_buffer::WindingRegion(in, tolerance, 0, grid, grid, out, crowded,
                                 [&pause](int64_t, int64_t) { return pause(); }) ||
      crowded)
    return;
  // Forced where the doubles are fine, the noding is there to clear what
  // the rounding laid on itself, not to drop rings: a small part far from
  // the rest falls under a tolerance of the whole and is kept as it was.
  if (always && !(step > std::ldexp(d, -BUFFER_ROUNDED_BITS)) && out.Counts.size() < rs.Counts.size() - ring) return;
  rs.Pts.resize(from);
  rs.Counts.resize(ring);
  moveBack(out, c, rs);
}

// A copy of the shape (of no layer) moved by minus `by`.
std::unique_ptr<TGIS_Shape> movedCopy(const TGIS_Shape* shape, const TGIS_Point& by) {
  const TGIS_ShapeType kind = shape->getShapeType();
  auto copy = GisCreateShape(kind, nullptr, {}, false, 0, nullptr);
  copy->Lock(gisLockExtent);
  for (int32_t part = 0; part < shape->GetNumParts(); ++part) {
    if (kind != gisShapeTypeMultiPoint && kind != gisShapeTypePoint) copy->AddPart();
    for (int32_t i = 0; i < shape->GetPartSize(part); ++i) {
      const TGIS_Point p = shape->GetPoint(part, i);
      const TGIS_Point q{p.X - by.X, p.Y - by.Y};
      if (kind == gisShapeTypePolygon)
        static_cast<TGIS_ShapePolygon*>(copy.get())->AddPointUnconditional(q);
      else
        copy->AddPoint(q);
    }
  }
  copy->Unlock();
  return copy;
}

// A polygon's rings, without their closing points.
gis_buffer::RingSet ringsOf(const TGIS_Shape& r) {
  gis_buffer::RingSet in;
  for (int32_t part = 0; part < r.GetNumParts(); ++part) {
    int32_t n = r.GetPartSize(part);
    if (n > 1 && GisIsSamePoint(r.GetPoint(part, 0), r.GetPoint(part, n - 1))) --n;
    for (int32_t i = 0; i < n; ++i) in.Pts.push_back(r.GetPoint(part, i));
    in.Counts.push_back(n);
  }
  return in;
}

// A polygon of the rings, with the layer. `chance` (when given) is called
// between blocks of its points: when it answers false there is no polygon.
std::unique_ptr<TGIS_Shape> polygonOf(const gis_buffer::RingSet& rs, TGIS_LayerVectorContract* layer,
                                      const std::function<bool()>& chance = {}) {
  auto out = GisCreateShape(gisShapeTypePolygon, nullptr, {}, false, 0, layer);
  out->Lock(gisLockExtent);
  if (!static_cast<TGIS_ShapePolygon*>(out.get())
           ->AddPartsUnconditional(rs.Pts.data(), rs.Counts.data(), static_cast<int32_t>(rs.Counts.size()), chance))
    return nullptr;
  out->Unlock();
  out->setFixed(true);
  return out;
}

// The pieces' construction (for an outline too crowded to node at once)
// on a copy of the shape moved to the centre of its box, its answer moved
// back: united where the shape lies, far from the origin, pieces a few
// steps of the doubles there across fold in the overlay's noding ("Shape
// can not be fixed"); round the centre they keep their own precision.
std::unique_ptr<TGIS_Shape> bufferPiecesCentred(TGIS_Topology& t, TGIS_Shape* shape, int32_t segments,
                                                double distance) {
  TGIS_Extent sb{0, 0, 0, 0};
  bool any = false;
  for (int32_t part = 0; part < shape->GetNumParts(); ++part)
    for (int32_t i = 0; i < shape->GetPartSize(part); ++i) {
      const TGIS_Point p = shape->GetPoint(part, i);
      if (!any) sb = {p.X, p.Y, p.X, p.Y};
      any = true;
      sb.XMin = std::min(sb.XMin, p.X);
      sb.YMin = std::min(sb.YMin, p.Y);
      sb.XMax = std::max(sb.XMax, p.X);
      sb.YMax = std::max(sb.YMax, p.Y);
    }
  const TGIS_Point centre{sb.XMin / 2 + sb.XMax / 2, sb.YMin / 2 + sb.YMax / 2};
  if (centre.X == 0 && centre.Y == 0) return t.MakeBufferByPieces(shape, segments, false, distance);
  auto copy = movedCopy(shape, centre);
  auto r = t.MakeBufferByPieces(copy.get(), segments, false, distance);
  if (!r) return r;
  gis_buffer::RingSet back;
  moveBack(ringsOf(*r), centre, back);
  if (back.Counts.empty()) return nullptr;
  return polygonOf(back, shape->getLayer());
}

}  // namespace

// The buffer as the union of its pieces: a circle round the first point of
// a line and round every point of a multipoint, a segment piece for every
// segment, united a chunk of about 1000 segments at a time, the partial
// unions in groups of five, a polygon combined with each in turn. It gives
// MakeBuffer's region far more slowly, and the tests hold MakeBuffer to it.
std::unique_ptr<TGIS_Shape> TGIS_Topology::MakeBufferByPieces(TGIS_Shape* shape, int32_t segments, bool fix,
                                                              double distance) {
  return withinMemory([&]() -> std::unique_ptr<TGIS_Shape> {
  std::unique_ptr<TGIS_Shape> early;
  bool poly = false;
  double d = 0;
  int32_t n = 0;
  if (!bufferStart(*this, shape, segments, fix, distance, early, poly, d, n)) return early;
  const TGIS_ShapeType kind = shape->getShapeType();
  const BufferPieces pieces(n, d);
  TGIS_LayerVectorContract* const layer = shape->getLayer();
  const int32_t total = std::max(1, shape->GetNumPoints());
  auto finish = [this](std::unique_ptr<TGIS_Shape> r) { return bufferFinish(*this, std::move(r)); };
  auto contourOf = [this](const Rings& r) {
    return CreatePolygonRings(r.Pts.data(), r.Counts.data(), static_cast<int32_t>(r.Counts.size()));
  };
  auto boxOf = [](const Rings& r) { return r.box(0, r.Pts.size()); };

  // The rings of the chunk's pieces end to end, each with its box and
  // where it starts.
  struct Piece {
    TGIS_Point P, R;
    bool Circle;
  };
  Rings chunk;
  std::vector<TGIS_Extent> boxes;
  std::vector<size_t> starts;
  auto add = [&](Piece pc) {
    const size_t at = chunk.Pts.size();
    if (pc.Circle) {
      pieces.circle(pc.P, chunk.Pts);
    } else {
      double t;
      TGIS_Point right;
      if (!pieces.frame(pc.P, pc.R, t, right)) return;  // a segment of length 0
      pieces.segment(pc.P, pc.R, t, right, chunk.Pts);
    }
    if (chunk.Pts.size() == at) return;
    const TGIS_Extent e = chunk.box(at, chunk.Pts.size());
    // A distance near the largest number overflows the outline.
    if (!std::isfinite(e.XMax - e.XMin) || !std::isfinite(e.YMax - e.YMin))
      throw EGIS_Exception(GIS_RS_ERR_GEOMETRY, "buffer outline not finite", 0);
    boxes.push_back(e);
    starts.push_back(at);
    chunk.Counts.push_back(static_cast<int32_t>(chunk.Pts.size() - at));
  };
  std::vector<Rings> partials;
  // Unites the pieces of the chunk (one piece is its own union), then,
  // after a full chunk, reports progress.
  auto flush = [&](int32_t count, bool busyAfter) {
    const size_t m = chunk.Counts.size();
    if (m == 1) {
      partials.push_back(std::move(chunk));
      chunk = Rings();
    } else if (m > 1) {
      OwnedContour u = uniteList(
          *this, m, [&](size_t k) { return boxes[k]; },
          [&](TGIS_Topology& t, size_t k) { return t.CreatePolygonRings(chunk.Pts.data() + starts[k], &chunk.Counts[k], 1); },
          std::max(1, count));
      if (u) partials.push_back(Rings::of(*u));
    }
    chunk.Pts.clear();
    chunk.Counts.clear();
    boxes.clear();
    starts.clear();
    BusySpan = 0;
    if (busyAfter && !Aborted) fireBusy(BusyPos, BusyEnd);
  };
  for (int32_t part = 0; part < shape->GetNumParts() && !Aborted; ++part) {
    const int32_t size = shape->GetPartSize(part);
    if (size < 1) continue;
    if (size == 1) {
      if (!poly) {
        add({shape->GetPoint(part, 0), {}, true});
        flush(1, false);
      }
      continue;
    }
    if (kind == gisShapeTypeArc || kind == gisShapeTypeMultiPoint) add({shape->GetPoint(part, 0), {}, true});
    const int32_t m = size - 2;
    const int32_t o = (m + BUFFER_CHUNK) / BUFFER_CHUNK;
    const int32_t per = o == 1 ? m + 1 : (o + m) / o;
    boxes.reserve(static_cast<size_t>(per) + 1);
    starts.reserve(static_cast<size_t>(per) + 1);
    chunk.Counts.reserve(static_cast<size_t>(per) + 1);
    chunk.Pts.reserve((static_cast<size_t>(per) + 1) * static_cast<size_t>(4 * n));
    int32_t inChunk = 0;
    TGIS_Point p = shape->GetPoint(part, 0);
    for (int32_t i = 1; i < size && !Aborted; ++i) {
      const TGIS_Point q = shape->GetPoint(part, i);
      if (kind == gisShapeTypeMultiPoint)
        add({q, {}, true});
      else
        add({p, q, false});
      p = q;
      if (++inChunk >= per) {
        flush(inChunk, true);
        inChunk = 0;
      }
    }
    if (!Aborted) flush(inChunk, false);
  }
  if (Aborted) return finish(nullptr);

  // Partial unions in groups, taken from the end.
  while (partials.size() > static_cast<size_t>(BUFFER_GROUP)) {
    std::vector<Rings> round = std::move(partials);
    partials.clear();
    // Each group's progress: the points over the groups.
    const auto groups = static_cast<int32_t>((round.size() + BUFFER_GROUP - 1) / BUFFER_GROUP);
    const int32_t groupSpan = std::max(1, total / groups);
    for (size_t left = round.size(); left > 0;) {
      const size_t take = std::min<size_t>(BUFFER_GROUP, left);
      const size_t from = left - take;
      left = from;
      if (take == 1) {
        partials.push_back(std::move(round[from]));
        continue;
      }
      OwnedContour u = uniteList(
          *this, take, [&](size_t k) { return boxOf(round[from + k]); },
          [&](TGIS_Topology&, size_t k) { return contourOf(round[from + k]); }, groupSpan);
      BusySpan = 0;
      if (Aborted) return finish(nullptr);
      if (u) partials.push_back(Rings::of(*u));
    }
    // Taken from the end: back in the order of the line.
    std::reverse(partials.begin(), partials.end());
  }
  if (partials.empty()) return finish(nullptr);
  if (poly) {
    std::unique_ptr<TGIS_Shape> acc;
    const TGIS_Shape* cur = shape;
    const uint8_t op = distance > 0 ? gisTopologyCombineTypeUnion : gisTopologyCombineTypeDifference;
    for (const Rings& u : partials) {
      // The points over the partial unions; the last takes the rest.
      BusySpan = &u == &partials.back() ? std::max(1, BusyEnd - BusyPos)
                                        : std::max(1, total / static_cast<int32_t>(partials.size()));
      auto us = u.shape(layer);
      acc = combinePolygons(cur, us.get(), op);
      if (!acc) return finish(nullptr);
      cur = acc.get();
    }
    return finish(std::move(acc));
  }
  std::unique_ptr<TGIS_Shape> r;
  if (partials.size() == 1) {
    r = partials.front().shape(layer);
  } else {
    OwnedContour u = uniteList(
        *this, partials.size(), [&](size_t k) { return boxOf(partials[k]); },
        [&](TGIS_Topology&, size_t k) { return contourOf(partials[k]); }, total);
    BusySpan = 0;
    if (!u || Aborted) return finish(nullptr);
    r = GisCreateShape(gisShapeTypePolygon, nullptr, {}, false, 0, layer);
    u->WriteToShape(r.get());
  }
  r->setFixed(true);
  return finish(std::move(r));
  });
}

// The raw offset curve of every part (a circle round each point, the
// offset lines of each line or ring with round joins and caps), noded
// against itself once; what it winds round is the buffer. A polygon is then
// united with (or reduced by) the buffer of its rings. Progress runs over
// 3 x the number of points: the first third for laying out the curve (its
// events, a first one before any work, stay at 0 until the curve is filed
// for noding, so that a crowded outline, handed to the pieces'
// construction, starts its progress afresh), the rest while it is noded
// and its faces are labelled and walked; the answer made a shape takes its
// chances to stop at the end of the range.
std::unique_ptr<TGIS_Shape> TGIS_Topology::MakeBuffer(TGIS_Shape* shape, int32_t segments, bool fix,
                                                      double distance) {
  return withinMemory([&]() -> std::unique_ptr<TGIS_Shape> {
  std::unique_ptr<TGIS_Shape> early;
  bool poly = false;
  double d = 0;
  int32_t n = 0;
  if (!bufferStart(*this, shape, segments, fix, distance, early, poly, d, n)) return early;
  const TGIS_ShapeType kind = shape->getShapeType();
  gis_buffer::OffsetCurves curves(n, d);
  TGIS_LayerVectorContract* const layer = shape->getLayer();
  auto finish = [this](std::unique_ptr<TGIS_Shape> r) { return bufferFinish(*this, std::move(r)); };
  // The position of the last progress event (none has fired yet): the
  // chances to stop where no progress is counted fire there.
  int32_t shown = 0;
  auto pauseHere = [&] {
    fireBusy(shown, BusyEnd);
    return !Aborted;
  };
  curves.setPause(pauseHere);
  // A first chance before any work of the curve (a long line's points are
  // copied and its frames filled before it is laid out).
  if (!pauseHere()) return finish(nullptr);

  // The curve is laid out and noded round the centre of each group of
  // parts whose outlines may meet (groups far apart are noded each on its
  // own, with a grid and a tolerance of their own size, and their regions
  // laid side by side), so that its precision follows its own size, not its
  // distance from the origin nor that of the other groups. The source's
  // points carry the rounding of where they lie, and the corners where
  // nearly parallel offsets cut each other magnify it: the curve's snapping
  // is no finer than 2^-BUFFER_PLACE_BITS of the largest coordinate (16 of
  // those roundings), so that offsets meant to meet (a line back along
  // itself, far out) still do; unless that is coarser than
  // 2^-BUFFER_SIZE_BITS of the outline's extent or 2^-BUFFER_DISTANCE_BITS
  // of the distance: a grid that coarse against the outline's own edges
  // leaves crossings unnoded (moved by the snapping across edges nearby) or
  // folds the curve, whatever the doubles where it lies. The region is
  // moved back at the end, each vertex rounded to the doubles there (by at
  // most half their step); vertices that rounding merges are kept once.
  std::vector<BufferItem> items;
  for (int32_t part = 0; part < shape->GetNumParts(); ++part) {
    const int32_t size = shape->GetPartSize(part);
    if (size < 1) continue;
    if (size == 1 && poly) continue;
    if (kind == gisShapeTypeMultiPoint || kind == gisShapeTypePoint) {
      for (int32_t i = 0; i < size; ++i) {
        const TGIS_Point p = shape->GetPoint(part, i);
        items.push_back({part, i, {p.X, p.Y, p.X, p.Y}});
      }
      continue;
    }
    TGIS_Point p = shape->GetPoint(part, 0);
    TGIS_Extent e{p.X, p.Y, p.X, p.Y};
    for (int32_t i = 1; i < size; ++i) {
      p = shape->GetPoint(part, i);
      e.XMin = std::min(e.XMin, p.X);
      e.YMin = std::min(e.YMin, p.Y);
      e.XMax = std::max(e.XMax, p.X);
      e.YMax = std::max(e.YMax, p.Y);
    }
    items.push_back({part, -1, e});
  }
  if (items.empty()) return finish(nullptr);
  std::vector<int32_t> order;
  std::vector<size_t> groupEnd;
  groupApart(items, d, order, groupEnd);

  gis_buffer::RingLease rings;
  gis_buffer::RingSet& raw = rings.raw();
  // Each group's centre, quantum floor, the end of its rings in raw and
  // its box where it lies.
  struct Group {
    TGIS_Point Centre;
    double LeastQuantum;
    size_t RingEnd, PtsEnd;
    TGIS_Extent At;
  };
  // A polygon is combined with the region round the centre of its whole
  // box, where both keep the precision of their own size: far out, a band
  // a few steps of the doubles there across, rounded to them first, lost
  // the holes of the polygon it was taken from.
  TGIS_Point middle{0, 0};
  if (poly) {
    TGIS_Extent wb = items.front().Box;
    for (const BufferItem& it : items) {
      wb.XMin = std::min(wb.XMin, it.Box.XMin);
      wb.YMin = std::min(wb.YMin, it.Box.YMin);
      wb.XMax = std::max(wb.XMax, it.Box.XMax);
      wb.YMax = std::max(wb.YMax, it.Box.YMax);
    }
    middle = {wb.XMin / 2 + wb.XMax / 2, wb.YMin / 2 + wb.YMax / 2};
  }
  std::vector<Group> groups;
  groups.reserve(groupEnd.size());
  std::vector<TGIS_Point> pts;
  for (size_t g = 0, from = 0; g < groupEnd.size(); from = groupEnd[g++]) {
    TGIS_Extent sb = items[static_cast<size_t>(order[from])].Box;
    for (size_t k = from + 1; k < groupEnd[g]; ++k) {
      const TGIS_Extent& e = items[static_cast<size_t>(order[k])].Box;
      sb.XMin = std::min(sb.XMin, e.XMin);
      sb.YMin = std::min(sb.YMin, e.YMin);
      sb.XMax = std::max(sb.XMax, e.XMax);
      sb.YMax = std::max(sb.YMax, e.YMax);
    }
    Group gr{{sb.XMin / 2 + sb.XMax / 2, sb.YMin / 2 + sb.YMax / 2}, 0, 0, 0, {}};
    const TGIS_Point centre = gr.Centre;
    const double mag = std::max({std::fabs(sb.XMin), std::fabs(sb.XMax), std::fabs(sb.YMin), std::fabs(sb.YMax)});
    // The outline's extent: the group's, widened by the distance on each side.
    const double size = std::max(sb.XMax - sb.XMin, sb.YMax - sb.YMin) + 2 * d;
    if (mag > 0 && std::isfinite(size))
      gr.LeastQuantum = std::min({std::ldexp(1.0, std::ilogb(mag) - BUFFER_PLACE_BITS),
                                  std::ldexp(1.0, std::ilogb(size) - BUFFER_SIZE_BITS),
                                  std::ldexp(1.0, std::ilogb(d) - BUFFER_DISTANCE_BITS)});
    for (size_t k = from; k < groupEnd[g]; ++k) {
      const BufferItem& it = items[static_cast<size_t>(order[k])];
      if (it.Index >= 0) {
        const TGIS_Point p = shape->GetPoint(it.Part, it.Index);
        curves.addCircle({p.X - centre.X, p.Y - centre.Y}, raw);
        BusyPos += 1;
        continue;
      }
      const int32_t size1 = shape->GetPartSize(it.Part);
      pts.clear();
      pts.reserve(static_cast<size_t>(size1) + 1);
      // (Fresh memory for a long line: a block at a time.)
      for (int32_t from = 0; from < size1; from += BUFFER_COPY_BLOCK) {
        if (from && !pauseHere()) return finish(nullptr);
        const int32_t end = size1 - from > BUFFER_COPY_BLOCK ? from + BUFFER_COPY_BLOCK : size1;
        for (int32_t i = from; i < end; ++i) {
          const TGIS_Point p = shape->GetPoint(it.Part, i);
          pts.push_back({p.X - centre.X, p.Y - centre.Y});
        }
      }
      // A ring of one repeated point covers nothing.
      if (poly && std::all_of(pts.begin(), pts.end(),
                              [&](const TGIS_Point& p) { return GisIsSamePoint(p, pts.front()); }))
        continue;
      BusyPos += size1;
      // A ring runs back to its first point.
      if (poly && !GisIsSamePoint(pts.front(), pts.back())) pts.push_back(pts.front());
      curves.addLine(pts.data(), static_cast<int32_t>(pts.size()), raw);
    }
    if (curves.stopped()) return finish(nullptr);
    const size_t p0 = groups.empty() ? 0 : groups.back().PtsEnd;
    gr.RingEnd = raw.Counts.size();
    gr.PtsEnd = raw.Pts.size();
    if (gr.PtsEnd > p0) {
      TGIS_Extent box{raw.Pts[p0].X, raw.Pts[p0].Y, raw.Pts[p0].X, raw.Pts[p0].Y};
      for (size_t k = p0; k < gr.PtsEnd; ++k) {
        const TGIS_Point& p = raw.Pts[k];
        box.XMin = std::min(box.XMin, p.X);
        box.YMin = std::min(box.YMin, p.Y);
        box.XMax = std::max(box.XMax, p.X);
        box.YMax = std::max(box.YMax, p.Y);
      }
      // A distance near the largest number overflows the outline.
      if (!std::isfinite(box.XMax - box.XMin) || !std::isfinite(box.YMax - box.YMin))
        throw EGIS_Exception(GIS_RS_ERR_GEOMETRY, "buffer outline not finite", 0);
      gr.At = {box.XMin + centre.X, box.YMin + centre.Y, box.XMax + centre.X, box.YMax + centre.Y};
    }
    groups.push_back(gr);
  }
  if (raw.Pts.empty()) return finish(nullptr);
  {
    // The tolerance of the shape where it lies, as its pieces would get.
    TGIS_Extent at{0, 0, 0, 0};
    bool any = false;
    for (const Group& gr : groups) {
      if (gr.At.XMin > gr.At.XMax) continue;
      if (!any) at = gr.At;
      any = true;
      at.XMin = std::min(at.XMin, gr.At.XMin);
      at.YMin = std::min(at.YMin, gr.At.YMin);
      at.XMax = std::max(at.XMax, gr.At.XMax);
      at.YMax = std::max(at.YMax, gr.At.YMax);
    }
    ShapeA = ShapeB = nullptr;
    computeToleranceFor(&at, 1);
  }
  const int32_t start = BusyPos;
  gis_buffer::RingSet& region = rings.region();
  // A ring of the buffer that holds another holds a circle of radius d.
  const double checkArea = 3.14159265358979323846 * d * d;
  const double distanceQuantum = std::ldexp(1.0, std::ilogb(d) - BUFFER_DISTANCE_BITS);
  bool crowded = false;
  gis_buffer::RingSet one, oneRegion;
  for (size_t g = 0; g < groups.size(); ++g) {
    const Group& gr = groups[g];
    const size_t r0 = g ? groups[g - 1].RingEnd : 0, p0 = g ? groups[g - 1].PtsEnd : 0;
    if (gr.RingEnd == r0) continue;
    // The rings of a group far from the others are dropped under the
    // tolerance of the group's own box, not of the whole shape's: a small
    // circle far from another would be taken for a sliver.
    double tolerance = Tolerance;
    {
      const ToleranceState keep = toleranceState();
      tolerance = std::min(Tolerance, computeToleranceFor(&gr.At, 1));
      restoreTolerance(keep);
    }
    // The progress of each group: its share of the curve's points.
    const int64_t span = static_cast<int64_t>(BusyEnd - start);
    const int64_t before = static_cast<int64_t>(p0), all = static_cast<int64_t>(raw.Pts.size());
    const int64_t mine = static_cast<int64_t>(gr.PtsEnd - p0);
    const bool single = groups.size() == 1;
    if (!single) {
      one.Pts.assign(raw.Pts.begin() + static_cast<std::ptrdiff_t>(p0),
                     raw.Pts.begin() + static_cast<std::ptrdiff_t>(gr.PtsEnd));
      one.Counts.assign(raw.Counts.begin() + static_cast<std::ptrdiff_t>(r0),
                        raw.Counts.begin() + static_cast<std::ptrdiff_t>(gr.RingEnd));
    }
    gis_buffer::RingSet& out = single ? region : oneRegion;
    const bool whole = gis_buffer::WindingRegion(
        single ? raw : one, tolerance, checkArea, gr.LeastQuantum, distanceQuantum, out, crowded,
        [&](int64_t done, int64_t count) {
          // Before the group is known to be noded at once: a chance to
          // stop at the progress already shown (none before the first
          // group), which the crowded fallback's fresh start keeps in order.
          if (count == 0) return pauseHere();
          if (single) {
            BusyPos = start + static_cast<int32_t>(span * done / std::max<int64_t>(count, 1));
          } else {
            const double share = (static_cast<double>(before) + static_cast<double>(mine) *
                                                                     static_cast<double>(done) /
                                                                     static_cast<double>(std::max<int64_t>(count, 1))) /
                                 static_cast<double>(all);
            BusyPos = start + static_cast<int32_t>(static_cast<double>(span) * share);
          }
          fireBusy(BusyPos, BusyEnd);
          shown = BusyPos;
          return !Aborted;
        });
    // An outline that crosses itself everywhere (a jittery track, a cloud of
    // close points) would cost the square of its edges noded at once: the
    // pieces united in chunks bound that. No progress has shown yet (the
    // chances to stop so far fired at 0), unless a group before it was
    // noded: the progress then starts afresh.
    if (crowded) {
      BusyPos = 0;
      return bufferPiecesCentred(*this, shape, segments, distance);
    }
    if (!whole || Aborted) return finish(nullptr);
    const size_t ringsBefore = single ? 0 : region.Counts.size();
    moveBack(out, poly ? TGIS_Point{gr.Centre.X - middle.X, gr.Centre.Y - middle.Y} : gr.Centre, region);
    if (!poly) renodeRounded(region, ringsBefore, d, tolerance, pauseHere);
    if (Aborted) return finish(nullptr);
  }
  if (region.Counts.empty()) return finish(nullptr);
  if (poly) {
    const uint8_t op = distance > 0 ? gisTopologyCombineTypeUnion : gisTopologyCombineTypeDifference;
    if (middle.X == 0 && middle.Y == 0) {
      auto r = polygonOf(region, layer, pauseHere);
      if (!r) return finish(nullptr);
      return finish(combinePolygons(shape, r.get(), op));
    }
    auto src = movedCopy(shape, middle);
    auto r = polygonOf(region, nullptr, pauseHere);
    if (!r) return finish(nullptr);
    auto acc = combinePolygons(src.get(), r.get(), op);
    if (!acc) return finish(nullptr);
    gis_buffer::RingSet moved = ringsOf(*acc), back;
    // Combined round the middle, the region is finer than the doubles where
    // it lies: when moving it back rounds any vertex, two edges apart by
    // less than their step may now lie on each other, so it is noded again.
    bool rounded = false;
    for (const TGIS_Point& p : moved.Pts)
      if ((p.X + middle.X) - middle.X != p.X || (p.Y + middle.Y) - middle.Y != p.Y) {
        rounded = true;
        break;
      }
    moveBack(moved, middle, back);
    renodeRounded(back, 0, d, Tolerance, pauseHere, rounded);
    if (Aborted) return finish(nullptr);
    if (back.Counts.empty()) return finish(nullptr);
    return finish(polygonOf(back, layer, pauseHere));
  }
  // The answer made a shape, a block of its points at a time.
  return finish(polygonOf(region, layer, pauseHere));
  });
}
