// Constructions on the overlay: the convex hull of the points of one or two
// shapes, and the buffer of a shape grown (or, for polygons, shrunk) by a
// distance as the union of circles and segment pieces, united in chunks so
// that no single union grows with the length of the line.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisTopologyModel.h"
#include "platform/Processors.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int32_t BUFFER_CHUNK = 1000;
constexpr int32_t BUFFER_GROUP = 5;
constexpr int32_t BUFFER_DEFAULT_SEGMENTS = 9;
// Unions of at most this many pieces run as one task of a union graph.
constexpr size_t GRAPH_TASK_ITEMS = 32;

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

// The union of a list of ring sets (pieces or partial unions; n >= 2)
// under the tolerance of the largest, with progress over `span` from
// BusyPos. Nil when nothing is left or the work was aborted. `make` (t, k)
// makes item k's contour on t.
template <class Box, class Make>
OwnedContour uniteList(TGIS_Topology& t, size_t n, Box&& boxOf, Make&& make, int32_t span) {
  const TGIS_Extent largest = largestBox(n, boxOf);
  t.ShapeA = t.ShapeB = nullptr;
  t.computeToleranceFor(&largest, 1);
  const int32_t base = t.BusyPos;
  const int64_t unionsAll = std::max<int64_t>(1, static_cast<int64_t>(n) - 1);
  int64_t unions = 0;
  t.BusyOn = static_cast<bool>(t.OnBusy);
  t.BusySpan = 0;
  auto step = [&]() {
    ++unions;
    t.BusySpan = 0;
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

// One union of a buffer's steps: items 0 .. N-1 of a chunk of pieces or of
// a group of partial unions, united into Result. A job of one item is its
// result as it stands (no union, no tolerance taken, no progress).
struct UnionJob {
  size_t N = 0;
  std::function<TGIS_Extent(size_t)> Box;
  std::function<OwnedContour(TGIS_Topology&, size_t)> Make;
  std::function<Rings()> Single;
  int32_t Span = 1;
  bool BusyAfter = false;  // a progress event follows the union (a full chunk)
  // Unions of at most this many items run as one task when the unions of
  // the jobs run as a graph (items that are single pieces are cheap).
  size_t Grain = 1;
  // The result stays a contour (Contour) instead of rings (Result).
  bool KeepContour = false;
  std::optional<Rings> Result;
  OwnedContour Contour;
};

// A progress event as a worker met it, replayed later on the caller.
struct BusyEvent {
  int32_t Pos, End, BusyPos;
};

// The state a union reads from its topology before it starts.
struct UnionStart {
  double Tolerance, EdgeTolerance, VertexTolerance;
  int32_t BusyPos;
};

UnionStart startOf(const TGIS_Topology& t) {
  return {t.Tolerance, t.EdgeTolerance, t.VertexTolerance, t.BusyPos};
}

void apply(const UnionStart& s, TGIS_Topology& t) {
  t.Tolerance = s.Tolerance;
  t.EdgeTolerance = s.EdgeTolerance;
  t.VertexTolerance = s.VertexTolerance;
  t.BusyPos = s.BusyPos;
}

void runOne(TGIS_Topology& t, UnionJob& job) {
  if (job.N == 0) return;
  if (job.N == 1) {
    job.Result = job.Single();
    return;
  }
  OwnedContour u = uniteList(t, job.N, job.Box, job.Make, job.Span);
  if (!u) return;
  if (job.KeepContour)
    job.Contour = std::move(u);
  else
    job.Result = Rings::of(*u);
}

// The topology a worker unites on: the caller's settings.
void settingsOf(const TGIS_Topology& t, TGIS_Topology& w) {
  w.ForceFix = t.ForceFix;
  w.KeepTouches = t.KeepTouches;
  w.NestRestartLimit = t.NestRestartLimit;
  w.NodingPassLimit = t.NodingPassLimit;
  w.BusyEnd = t.BusyEnd;
}

// Without a progress handler nothing is reported and nothing stops the
// work, so the unions of all the jobs form one graph: the same unions of
// the same operands as uniteBalanced takes them one after the other, each
// under its job's tolerance (`tols`), run by `threads` workers as their
// operands get ready, the earliest first. False when a union failed: the
// caller then runs the jobs one after the other, so the failure is the
// one, and at the place, the plain path meets.
bool runGraph(const TGIS_Topology& t, std::vector<UnionJob>& jobs, unsigned threads,
              const std::vector<UnionStart>& tols) {
  struct Node {
    size_t Job = 0;
    int64_t Item = -1;        // an item made by its job, or
    int32_t A = -1, B = -1;   // the union of two nodes
    int32_t Parent = -1;
    int32_t Pending = 0;      // operands still to be made by other tasks
    size_t Items = 1;         // items below
    bool Task = false;        // run on its own (else within its parent's task)
    OwnedContour Result;
  };
  std::vector<Node> nodes;
  std::vector<int32_t> roots(jobs.size(), -1);
  for (size_t j = 0; j < jobs.size(); ++j) {
    const size_t n = jobs[j].N;
    if (n < 2) continue;
    auto item = [&](size_t k) {
      Node d;
      d.Job = j;
      d.Item = static_cast<int64_t>(k);
      nodes.push_back(std::move(d));
      return static_cast<int32_t>(nodes.size() - 1);
    };
    auto unite = [&](int32_t a, int32_t b) {
      Node d;
      d.Job = j;
      d.A = a;
      d.B = b;
      d.Items = nodes[static_cast<size_t>(a)].Items + nodes[static_cast<size_t>(b)].Items;
      nodes.push_back(std::move(d));
      const int32_t id = static_cast<int32_t>(nodes.size() - 1);
      nodes[static_cast<size_t>(a)].Parent = nodes[static_cast<size_t>(b)].Parent = id;
      return id;
    };
    // The order of uniteBalanced.
    std::vector<int32_t> l1, l2;
    for (size_t k = 0; k + 1 < n; k += 2) {
      const int32_t x = item(k);
      l1.push_back(unite(x, item(k + 1)));
      if (n >= 8 && l1.size() == 2) {
        l2.push_back(unite(l1[0], l1[1]));
        l1.clear();
      }
    }
    if (!l2.empty()) {
      l2.insert(l2.end(), l1.begin(), l1.end());
      l1 = std::move(l2);
    }
    if (n % 2 == 1) l1.push_back(item(n - 1));
    while (l1.size() >= 2) {
      std::vector<int32_t> next;
      for (size_t k = 0; k + 1 < l1.size(); k += 2) next.push_back(unite(l1[k], l1[k + 1]));
      if (l1.size() % 2 == 1) next.push_back(l1.back());
      l1 = std::move(next);
    }
    roots[j] = l1[0];
  }
  // Small subtrees are one task each; above them every union is a task.
  for (Node& d : nodes) {
    const size_t grain = jobs[d.Job].Grain;
    const bool big = d.Items > grain;
    const bool parentBig = d.Parent < 0 || nodes[static_cast<size_t>(d.Parent)].Items > grain;
    d.Task = big || parentBig;
    if (big) d.Pending = 2;
  }
  std::mutex lock;
  std::condition_variable wake;
  std::priority_queue<int32_t, std::vector<int32_t>, std::greater<int32_t>> ready;
  size_t left = 0;
  for (size_t id = 0; id < nodes.size(); ++id) {
    if (!nodes[id].Task) continue;
    ++left;
    if (nodes[id].Pending == 0) ready.push(static_cast<int32_t>(id));
  }
  bool failed = false;
  // A node's contour on w: the one its task made, or made here.
  std::function<OwnedContour(TGIS_Topology&, int32_t, bool)> eval = [&](TGIS_Topology& w, int32_t id,
                                                                         bool top) -> OwnedContour {
    Node& d = nodes[static_cast<size_t>(id)];
    if (d.Task && !top) return std::move(d.Result);
    UnionJob& job = jobs[d.Job];
    if (d.Item >= 0) return job.Make(w, static_cast<size_t>(d.Item));
    OwnedContour x = eval(w, d.A, false);
    OwnedContour y = eval(w, d.B, false);
    if (emptyContour(x.get())) return y;
    if (emptyContour(y.get())) return x;
    return w.combineCPolygons(x.get(), y.get(), gisTopologyCombineTypeUnion);
  };
  auto work = [&]() {
    TGIS_Topology w;
    settingsOf(t, w);
    for (;;) {
      int32_t id;
      {
        std::unique_lock<std::mutex> g(lock);
        wake.wait(g, [&] { return !ready.empty() || left == 0 || failed; });
        if (left == 0 || failed) return;
        id = ready.top();
        ready.pop();
      }
      Node& d = nodes[static_cast<size_t>(id)];
      UnionJob& job = jobs[d.Job];
      OwnedContour r;
      const bool root = roots[d.Job] == id;
      try {
        apply(tols[d.Job], w);
        r = eval(w, id, true);
        if (root && !emptyContour(r.get())) {
          if (job.KeepContour)
            job.Contour = std::move(r);
          else
            job.Result = Rings::of(*r);
        }
      } catch (...) {
        std::lock_guard<std::mutex> g(lock);
        failed = true;
        wake.notify_all();
        return;
      }
      std::lock_guard<std::mutex> g(lock);
      if (!root) d.Result = std::move(r);
      --left;
      if (d.Parent >= 0 && --nodes[static_cast<size_t>(d.Parent)].Pending == 0) {
        ready.push(d.Parent);
        wake.notify_one();
      }
      if (left == 0) wake.notify_all();
    }
  };
  {
    std::vector<std::jthread> pool;
    const unsigned count = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(left)));
    try {
      for (unsigned i = 1; i < count; ++i) pool.emplace_back(work);
    } catch (...) {
      // fewer threads than asked
    }
    work();
  }
  if (failed) {
    for (UnionJob& job : jobs) {
      job.Result.reset();
      job.Contour.reset();
    }
    return false;
  }
  for (UnionJob& job : jobs)
    if (job.N == 1) job.Result = job.Single();
  return true;
}

// Runs the jobs as one after the other on t would: the same results, the
// same progress events in the same order, stopped by an abort at the same
// event. With more than one thread, each union runs on a topology of its
// own that starts in the state the ones before would have left (tolerance
// and progress position follow from the boxes alone), its events are kept
// and replayed on t in order; an abort there cancels the rest. The threads
// live for this call only, so a forked child starts with none to inherit.
// With goOn, the unions after an abort still run (they stop at their first
// step), as the groups of partial unions always have.
void runJobs(TGIS_Topology& t, std::vector<UnionJob>& jobs, unsigned threads,
             const std::function<void()>& busyAfter, bool goOn) {
  if (threads > 1 && !t.OnBusy && !t.Aborted) {
    // Each union's tolerance, and the state the jobs leave, in order.
    std::vector<UnionStart> tols(jobs.size());
    TGIS_Topology probe;
    apply(startOf(t), probe);
    bool any = false;
    for (size_t k = 0; k < jobs.size(); ++k) {
      if (jobs[k].N < 2) continue;
      const TGIS_Extent largest = largestBox(jobs[k].N, jobs[k].Box);
      probe.computeToleranceFor(&largest, 1);
      tols[k] = startOf(probe);
      probe.BusyPos += jobs[k].Span;
      any = true;
    }
    if (runGraph(t, jobs, threads, tols)) {
      apply(startOf(probe), t);
      if (any) {
        t.ShapeA = t.ShapeB = nullptr;
        t.BusyOn = false;
      }
      for (UnionJob& job : jobs) {
        t.BusySpan = 0;
        if (job.BusyAfter) busyAfter();
      }
      return;
    }
  }
  if (threads <= 1 || jobs.size() < 2) {
    for (UnionJob& job : jobs) {
      if (t.Aborted && !goOn) return;
      runOne(t, job);
      t.BusySpan = 0;
      if (job.BusyAfter && !t.Aborted) busyAfter();
    }
    return;
  }
  // The state each union starts from, in order.
  std::vector<UnionStart> starts(jobs.size());
  UnionStart end;
  {
    TGIS_Topology probe;
    apply(startOf(t), probe);
    for (size_t k = 0; k < jobs.size(); ++k) {
      starts[k] = startOf(probe);
      if (jobs[k].N < 2) continue;
      const TGIS_Extent largest = largestBox(jobs[k].N, jobs[k].Box);
      probe.computeToleranceFor(&largest, 1);
      probe.BusyPos += jobs[k].Span;
    }
    end = startOf(probe);
  }
  const bool busy = static_cast<bool>(t.OnBusy);
  // What a union leaves on its topology besides its tolerance and position.
  for (const UnionJob& job : jobs)
    if (job.N >= 2) {
      t.ShapeA = t.ShapeB = nullptr;
      t.BusyOn = busy;
      break;
    }
  std::vector<std::vector<BusyEvent>> events(jobs.size());
  std::vector<std::exception_ptr> errors(jobs.size());
  std::vector<uint8_t> done(jobs.size(), 0);
  std::mutex lock;
  std::condition_variable ready;
  std::atomic<size_t> next{0};
  std::atomic<bool> cancel{false};
  auto work = [&]() {
    for (size_t k; (k = next.fetch_add(1)) < jobs.size();) {
      if (!cancel.load()) {
        try {
          TGIS_Topology w;
          settingsOf(t, w);
          apply(starts[k], w);
          if (busy) {
            std::vector<BusyEvent>& log = events[k];
            w.OnBusy = [&log, &cancel](TObject* sender, int32_t pos, int32_t e, bool& abort) {
              log.push_back({pos, e, static_cast<TGIS_Topology*>(sender)->BusyPos});
              if (cancel.load()) abort = true;
            };
          }
          runOne(w, jobs[k]);
        } catch (...) {
          errors[k] = std::current_exception();
        }
      }
      {
        std::lock_guard<std::mutex> g(lock);
        done[k] = 1;
      }
      ready.notify_all();
    }
  };
  // The workers take the jobs in order; the caller replays them as they end.
  std::vector<std::jthread> pool;
  const unsigned count = std::min<unsigned>(threads, static_cast<unsigned>(jobs.size()));
  try {
    for (unsigned i = 0; i < count; ++i) pool.emplace_back(work);
  } catch (...) {
    // fewer threads than asked (none: the caller does the work itself)
  }
  // Whatever ends the replay (a handler that throws included) stops the
  // jobs not begun before the threads are joined.
  struct CancelOnExit {
    std::atomic<bool>& cancel;
    ~CancelOnExit() { cancel = true; }
  } cancelOnExit{cancel};
  if (pool.empty()) work();
  auto finish = [&]() {
    cancel = true;
    for (auto& th : pool) th.join();
  };
  for (size_t k = 0; k < jobs.size(); ++k) {
    {
      std::unique_lock<std::mutex> g(lock);
      ready.wait(g, [&] { return done[k] != 0; });
    }
    apply(starts[k], t);
    size_t delivered = 0;
    bool aborted = false;
    for (const BusyEvent& e : events[k]) {
      t.BusyPos = e.BusyPos;
      bool abort = false;
      t.OnBusy(&t, e.Pos, e.End, abort);
      ++delivered;
      if (abort) {
        aborted = true;
        break;
      }
    }
    if (aborted) {
      // The union goes on from the abort as it would have on t: run again
      // on t, its events up to the abort (the same ones) not delivered twice.
      finish();
      const TGIS_BusyEvent user = t.OnBusy;
      size_t seen = 0;
      t.OnBusy = [&](TObject* sender, int32_t pos, int32_t e, bool& abort) {
        if (++seen < delivered) return;
        if (seen == delivered) {
          abort = true;
          return;
        }
        user(sender, pos, e, abort);
      };
      apply(starts[k], t);
      struct Restore {
        TGIS_Topology& t;
        const TGIS_BusyEvent& user;
        ~Restore() { t.OnBusy = user; }
      } restore{t, user};
      runOne(t, jobs[k]);
      t.BusySpan = 0;
      t.OnBusy = user;
      if (goOn)
        for (size_t j = k + 1; j < jobs.size(); ++j) {
          runOne(t, jobs[j]);
          t.BusySpan = 0;
        }
      return;
    }
    // The state the union leaves: the next one's start.
    apply(k + 1 < jobs.size() ? starts[k + 1] : end, t);
    if (errors[k]) {
      finish();
      std::rethrow_exception(errors[k]);
    }
    if (t.Aborted) {
      finish();
      return;
    }
    t.BusySpan = 0;
    if (jobs[k].BusyAfter) busyAfter();
    if (t.Aborted) {
      finish();
      return;
    }
  }
  finish();
}

}  // namespace

int32_t GisTopologyBufferThreads = 0;

namespace {

// Threads for work of that many items (pieces or partial unions).
unsigned bufferThreads(size_t jobs) {
  if (jobs < 2) return 1;
  unsigned n;
  if (GisTopologyBufferThreads > 0) {
    n = static_cast<unsigned>(GisTopologyBufferThreads);
  } else {
    // As many as are idle (two at least: the caller mostly waits), never
    // more than the machine has.
    n = std::min(cc::sys::Processors(), std::max(2u, cc::sys::IdleProcessors()));
  }
  return std::max(1u, std::min<unsigned>(n, static_cast<unsigned>(jobs)));
}

size_t itemsOf(const std::vector<UnionJob>& jobs) {
  size_t n = 0;
  for (const UnionJob& job : jobs) n += job.N;
  return n;
}

}  // namespace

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
  const BufferPieces pieces(n, d);
  TGIS_LayerVectorContract* const layer = shape->getLayer();
  const int32_t total = std::max(1, shape->GetNumPoints());
  BusyPos = 0;
  BusyEnd = 3 * total;
  Aborted = false;
  auto finish = [&](std::unique_ptr<TGIS_Shape> r) {
    BusySpan = 0;
    if (OnBusy) {
      bool abort = false;
      OnBusy(this, -1, -1, abort);
    }
    return r;
  };
  auto contourOf = [](TGIS_Topology& t, const Rings& r) {
    return t.CreatePolygonRings(r.Pts.data(), r.Counts.data(), static_cast<int32_t>(r.Counts.size()));
  };
  const std::function<void()> busyAfter = [this]() { fireBusy(BusyPos, BusyEnd); };

  // The chunks: runs of pieces, one ring each, united one chunk at a time.
  // A piece waits as the point or segment it grows and its box; its ring is
  // made again when its union comes (the same points: the same sums), so
  // the rings of a whole line are never held at once.
  // A segment's piece keeps its frame, so that its ring is made again
  // without the trigonometry.
  struct Piece {
    TGIS_Point P, R;
    bool Circle;
    double T = 0;
    TGIS_Point Right{};
  };
  struct Chunk {
    std::vector<Piece> Pieces;
    std::vector<TGIS_Extent> Boxes;
  };
  auto ringOf = [pieces](const Piece& pc, std::vector<TGIS_Point>& out) {
    if (pc.Circle)
      pieces.circle(pc.P, out);
    else
      pieces.segment(pc.P, pc.R, pc.T, pc.Right, out);
  };
  std::vector<UnionJob> jobs;
  auto chunk = std::make_shared<Chunk>();
  std::vector<TGIS_Point> scratch;
  auto add = [&](Piece pc) {
    if (!pc.Circle && !pieces.frame(pc.P, pc.R, pc.T, pc.Right)) return;  // a segment of length 0
    scratch.clear();
    ringOf(pc, scratch);
    if (scratch.empty()) return;
    Rings r;
    r.Pts.swap(scratch);
    chunk->Boxes.push_back(r.box(0, r.Pts.size()));
    chunk->Pieces.push_back(pc);
    scratch.swap(r.Pts);
  };
  auto flush = [&](int32_t count, bool busyAfterIt) {
    const size_t m = chunk->Pieces.size();
    if (m == 0 && !busyAfterIt) return;
    UnionJob job;
    job.N = m;
    job.Span = std::max(1, count);
    job.BusyAfter = busyAfterIt;
    job.Grain = GRAPH_TASK_ITEMS;
    std::shared_ptr<Chunk> c = std::move(chunk);
    job.Box = [c](size_t k) { return c->Boxes[k]; };
    job.Make = [c, ringOf](TGIS_Topology& t, size_t k) {
      // The thread's ring, made again for each piece.
      thread_local std::vector<TGIS_Point> pts;
      pts.clear();
      ringOf(c->Pieces[k], pts);
      const int32_t count = static_cast<int32_t>(pts.size());
      return t.CreatePolygonRings(pts.data(), &count, 1);
    };
    job.Single = [c, ringOf]() {
      Rings r;
      for (const Piece& pc : c->Pieces) {
        const size_t at = r.Pts.size();
        ringOf(pc, r.Pts);
        r.Counts.push_back(static_cast<int32_t>(r.Pts.size() - at));
      }
      return r;
    };
    jobs.push_back(std::move(job));
    chunk = std::make_shared<Chunk>();
  };
  for (int32_t part = 0; part < shape->GetNumParts(); ++part) {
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
    chunk->Pieces.reserve(static_cast<size_t>(per) + 1);
    chunk->Boxes.reserve(static_cast<size_t>(per) + 1);
    int32_t inChunk = 0;
    for (int32_t i = 1; i < size; ++i) {
      const TGIS_Point p = shape->GetPoint(part, i - 1), q = shape->GetPoint(part, i);
      if (kind == gisShapeTypeMultiPoint)
        add({q, {}, true});
      else
        add({p, q, false});
      if (++inChunk >= per) {
        // A full chunk is followed by a progress event (when it has pieces).
        flush(inChunk, true);
        chunk->Pieces.reserve(static_cast<size_t>(per));
        chunk->Boxes.reserve(static_cast<size_t>(per));
        inChunk = 0;
      }
    }
    flush(inChunk, false);
  }
  std::vector<Rings> partials;
  runJobs(*this, jobs, bufferThreads(itemsOf(jobs)), busyAfter, false);
  if (Aborted) return finish(nullptr);
  for (UnionJob& job : jobs)
    if (job.Result) partials.push_back(std::move(*job.Result));
  jobs.clear();

  auto boxOf = [](const Rings& r) { return r.box(0, r.Pts.size()); };
  // Partial unions in groups, taken from the end.
  while (partials.size() > static_cast<size_t>(BUFFER_GROUP) && !Aborted) {
    auto round = std::make_shared<std::vector<Rings>>(std::move(partials));
    partials.clear();
    for (size_t left = round->size(); left > 0;) {
      const size_t take = std::min<size_t>(BUFFER_GROUP, left);
      const size_t from = left - take;
      UnionJob job;
      job.N = take;
      job.Span = std::max(1, total / 5);
      job.Box = [round, from](size_t k) { return (*round)[from + k].box(0, (*round)[from + k].Pts.size()); };
      job.Make = [round, from, contourOf](TGIS_Topology& t, size_t k) { return contourOf(t, (*round)[from + k]); };
      job.Single = [round, from]() { return std::move((*round)[from]); };
      jobs.push_back(std::move(job));
      left = from;
    }
    runJobs(*this, jobs, bufferThreads(itemsOf(jobs)), busyAfter, true);
    if (Aborted) break;
    for (auto it = jobs.rbegin(); it != jobs.rend(); ++it)
      if (it->Result) partials.push_back(std::move(*it->Result));
    jobs.clear();
  }
  if (Aborted || partials.empty()) return finish(nullptr);
  if (poly) {
    std::unique_ptr<TGIS_Shape> acc;
    const TGIS_Shape* cur = shape;
    const uint8_t op = distance > 0 ? gisTopologyCombineTypeUnion : gisTopologyCombineTypeDifference;
    for (const Rings& u : partials) {
      BusySpan = std::max(1, total / static_cast<int32_t>(partials.size()));
      auto us = u.shape(layer);
      acc = combinePolygons(cur, us.get(), op);
      if (!acc) return finish(nullptr);
      cur = acc.get();
    }
    return finish(std::move(acc));
  }
  auto r = GisCreateShape(gisShapeTypePolygon, nullptr, {}, false, 0, layer);
  if (partials.size() == 1) {
    r = partials.front().shape(layer);
  } else {
    UnionJob last;
    last.N = partials.size();
    last.Span = total;
    last.KeepContour = true;
    last.Box = [&](size_t k) { return boxOf(partials[k]); };
    last.Make = [&](TGIS_Topology& t, size_t k) { return contourOf(t, partials[k]); };
    jobs.push_back(std::move(last));
    runJobs(*this, jobs, bufferThreads(partials.size()), busyAfter, false);
    OwnedContour u = std::move(jobs.front().Contour);
    jobs.clear();
    if (!u) return finish(nullptr);
    u->WriteToShape(r.get());
  }
  r->setFixed(true);
  return finish(std::move(r));
}
