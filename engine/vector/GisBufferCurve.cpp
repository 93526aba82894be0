// The buffer as one raw offset curve noded against itself once: a grid over
// the curve's edges finds where they cross or touch, the edges are cut
// there into the edges of a planar graph, the winding number of every face
// follows from one ray count per connected piece and the change across
// each edge (how many times, and which way, the curve runs along it), and
// the edges between a face wound round and one that is not are walked into
// rings.
#include "engine/vector/GisBufferCurve.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>

namespace gis_buffer {

namespace {

constexpr double PI = 3.14159265358979323846;
// Work between two calls of the progress callback.
constexpr int64_t TICK_ITEMS = 1024;
// Work between two chances to stop where no progress is counted (laying
// out the curve, building the noding's tables and grid, sorting the ways
// out, walking the rings): taken between the steps of the work and between
// blocks of a long loop, never inside the loops themselves, which stay as
// plain as the work without them.
constexpr int64_t PAUSE_ITEMS = 8192;
// The curve's points are snapped to 2^-SNAP_BITS of its largest coordinate
// (the curve is laid out round the shape's centre: of its own size).
constexpr int SNAP_BITS = 44;
// A grid more than COARSE_QUANTA times coarser than the one the distance
// asks for is refined to that one, but never finer than 2^-FINEST_BITS of
// the largest coordinate (2 steps of the doubles there), so that
// points meant to meet still do; below COARSE_QUANTA the grid of the
// curve's own size holds.
constexpr int FINEST_BITS = 52;
constexpr double COARSE_QUANTA = 16;
// A point within NEAR_QUANTA grid steps of an edge's line lies on it.
constexpr double NEAR_QUANTA = 4;
// The side of a grid cell, in mean edge extents.
constexpr double CELL_EDGES = 3;
// An outline whose grid cells hold more pairs of edges than this many per
// edge (past a floor for small outlines) is too crowded to node at once.
constexpr int64_t PAIRS_PER_EDGE = 64;
constexpr int64_t PAIRS_FLOOR = 1 << 20;
// A cell of more edges than this finds its pairs by a sweep over their
// boxes instead of comparing each pair.
constexpr int64_t SWEEP_EDGES = 32;

// The pairs of edges the last noding on this thread compared.
thread_local int64_t comparedPairs = 0;

TGIS_Point add(const TGIS_Point& a, const TGIS_Point& b) { return {a.X + b.X, a.Y + b.Y}; }

bool same(const TGIS_Point& a, const TGIS_Point& b) { return a.X == b.X && a.Y == b.Y; }

void push(std::vector<TGIS_Point>& out, const TGIS_Point& p) {
  if (out.empty() || !same(out.back(), p)) out.push_back(p);
}

}  // namespace

// ============================================================ offset curves

OffsetCurves::OffsetCurves(int32_t n, double d) : n_(n), d_(d) {
  tpl_.reserve(static_cast<size_t>(4 * n));
  for (int32_t k = 0; k < 4 * n; ++k) {
    const double a = k * PI / (2.0 * n);
    tpl_.push_back({d * std::sin(a), -d * std::cos(a)});
  }
}

bool OffsetCurves::pause(int64_t items) const {
  if (stopped_) return false;
  paced_ += items;
  if (paced_ < PAUSE_ITEMS || !pause_) return true;
  paced_ = 0;
  stopped_ = !pause_();
  return !stopped_;
}

void OffsetCurves::addCircle(const TGIS_Point& c, RingSet& out) const {
  // (Stopped: what was laid out is dropped, nothing more is.)
  if (stopped_) return;
  for (const TGIS_Point& q : tpl_) out.Pts.push_back(add(c, q));
  out.Counts.push_back(static_cast<int32_t>(tpl_.size()));
  pause(static_cast<int64_t>(tpl_.size()));
}

// Template vertices round c strictly between the directions of indices k1
// and k2 (k1 < k2), counter-clockwise.
void OffsetCurves::arc(const TGIS_Point& c, double k1, double k2, std::vector<TGIS_Point>& out) const {
  if (stopped_) return;
  const int64_t m4 = 4 * static_cast<int64_t>(n_);
  const int64_t first = static_cast<int64_t>(std::floor(k1)) + 1;
  int64_t k = first;
  for (; static_cast<double>(k) < k2; ++k) push(out, add(c, tpl_[static_cast<size_t>(((k % m4) + m4) % m4)]));
  pause(k - first);
}

// The template vertex of index k (any whole number, taken round the circle).
const TGIS_Point& OffsetCurves::tplAt(int64_t k) const {
  const int64_t m4 = 4 * static_cast<int64_t>(n_);
  return tpl_[static_cast<size_t>(((k % m4) + m4) % m4)];
}

// Where a circle step's chord from a (behind the line through the centre
// across `ahead`) to b (ahead of it) meets that line, as an offset from
// the centre; false when the chord does not cross it. A segment's
// rectangle starts on that line and cuts the circle step off there, so the
// outline of circle and rectangle has this corner.
bool OffsetCurves::chordCut(const TGIS_Point& a, const TGIS_Point& b, const TGIS_Point& ahead, TGIS_Point& x) {
  const double pa = a.X * ahead.X + a.Y * ahead.Y, pb = b.X * ahead.X + b.Y * ahead.Y;
  if (!(pa < 0 && pb > 0)) return false;
  const double t = pa / (pa - pb);
  x = {a.X + t * (b.X - a.X), a.Y + t * (b.Y - a.Y)};
  return true;
}

// The right side of the segments of f (the last ending at end): each offset
// segment, a bend to the left on the circle round its vertex, a bend to the
// right through the vertex itself. A segment's round end is a half circle
// of template vertices, and the next segment's rectangle cuts its last
// step where it starts: the outer side of a bend keeps that corner.
// `forward`: f runs along the line (the half circle ends segment i - 1, the
// rectangle starts segment i, the corner comes last); else f runs back
// along it (the rectangle is segment i - 1's, the corner comes first).
void OffsetCurves::side(const std::vector<Frame>& f, const TGIS_Point& end, bool forward,
                        std::vector<TGIS_Point>& out) const {
  const double half = 2.0 * n_, whole = 4.0 * n_;
  push(out, add(f[0].P, f[0].Right));
  for (size_t i = 1; i < f.size(); ++i) {
    if (stopped_ || ((i & static_cast<size_t>(PAUSE_ITEMS - 1)) == 0 && !pause(PAUSE_ITEMS))) return;
    const TGIS_Point& v = f[i].P;
    double turn = f[i].K - f[i - 1].K;
    if (turn > half) turn -= whole;
    if (turn <= -half) turn += whole;
    if (turn == 0) {
      push(out, add(v, f[i].Right));
      continue;
    }
    push(out, add(v, f[i - 1].Right));
    if (turn <= 0) {
      push(out, v);
      push(out, add(v, f[i].Right));
      continue;
    }
    const double k1 = f[i - 1].K, k2 = k1 + turn;
    TGIS_Point x;
    if (forward) {
      arc(v, k1, k2, out);
      const double kb = std::ceil(k2);
      if (kb != k2) {
        const auto b = static_cast<int64_t>(kb);
        const TGIS_Point& ra = static_cast<double>(b - 1) > std::floor(k1) ? tplAt(b - 1) : f[i - 1].Right;
        const TGIS_Point rb = kb < k1 + half ? tplAt(b) : TGIS_Point{-f[i - 1].Right.X, -f[i - 1].Right.Y};
        if (chordCut(ra, rb, {-f[i].Right.Y, f[i].Right.X}, x)) push(out, add(v, x));
      }
    } else {
      const double kb = std::floor(k1);
      if (kb != k1) {
        const auto b = static_cast<int64_t>(kb);
        const TGIS_Point& ra = static_cast<double>(b + 1) < k2 ? tplAt(b + 1) : f[i].Right;
        const TGIS_Point rb = kb > k2 - half ? tplAt(b) : TGIS_Point{-f[i].Right.X, -f[i].Right.Y};
        if (chordCut(ra, rb, {f[i - 1].Right.Y, -f[i - 1].Right.X}, x)) push(out, add(v, x));
      }
      arc(v, k1, k2, out);
    }
    push(out, add(v, f[i].Right));
  }
  push(out, add(end, f.back().Right));
}

void OffsetCurves::addLine(const TGIS_Point* pts, int32_t count, RingSet& out) const {
  if (stopped_) return;
  // Lists kept by the thread for its next line; a line laid out meanwhile
  // (by a handler the chance to stop calls back) takes lists of its own.
  struct Lists {
    std::vector<TGIS_Point> P;
    std::vector<Frame> Fwd, Back;
    bool Busy = false;
  };
  thread_local Lists kept;
  Lists own;
  Lists& lists = kept.Busy ? own : kept;
  struct Release {
    Lists& L;
    ~Release() { L.Busy = false; }
  } release{lists};
  lists.Busy = true;
  std::vector<TGIS_Point>& p = lists.P;
  std::vector<Frame>&fwd = lists.Fwd, &back = lists.Back;
  p.clear();
  p.reserve(static_cast<size_t>(std::max(0, count)));
  // (Fresh memory for a long line: a block at a time.)
  for (int32_t from = 0; from < count; from += static_cast<int32_t>(PAUSE_ITEMS)) {
    const int32_t end = count - from > static_cast<int32_t>(PAUSE_ITEMS) ? from + static_cast<int32_t>(PAUSE_ITEMS) : count;
    for (int32_t i = from; i < end; ++i)
      if (p.empty() || !same(p.back(), pts[i])) p.push_back(pts[i]);
    if (!pause(end - from)) return;
  }
  if (p.empty()) return;
  if (p.size() == 1) {
    addCircle(p[0], out);
    return;
  }
  const double scale = 2.0 * n_ / PI, half = 2.0 * n_, whole = 4.0 * n_;
  // The frames, a block at a time with a chance to stop between (a long
  // line's directions take a while).
  // Each list grows a block at a time (its memory fresh for a long line):
  // the forward frames, then the backward ones from them, last first.
  const size_t segments = p.size() - 1;
  fwd.clear();
  back.clear();
  fwd.reserve(segments);
  back.reserve(segments);
  for (size_t from = 0; from < segments; from += static_cast<size_t>(PAUSE_ITEMS)) {
    const size_t end = std::min(segments, from + static_cast<size_t>(PAUSE_ITEMS));
    if (!pause(static_cast<int64_t>(end - from))) return;
    for (size_t i = from; i < end; ++i) {
      // The direction and right offset as a segment piece takes them.
      double t = std::atan2(p[i + 1].Y - p[i].Y, p[i + 1].X - p[i].X);
      if (t < 0) t += 2 * PI;
      fwd.push_back({p[i], t * scale, {d_ * std::sin(t), -d_ * std::cos(t)}});
    }
  }
  for (size_t from = 0; from < segments; from += static_cast<size_t>(PAUSE_ITEMS)) {
    const size_t end = std::min(segments, from + static_cast<size_t>(PAUSE_ITEMS));
    if (!pause(static_cast<int64_t>(end - from))) return;
    for (size_t j = from; j < end; ++j) {
      const Frame& f = fwd[segments - 1 - j];
      double kb = f.K + half;
      if (kb >= whole) kb -= whole;
      back.push_back({p[segments - j], kb, {-f.Right.X, -f.Right.Y}});
    }
  }
  // Room for the whole ring at once, within a little of what it takes:
  // each side's offsets, cuts and joins (at most the bend in template
  // steps and a few more a vertex), and the two caps; a list grown by
  // doubling would touch every block it outgrows.
  {
    double turns = 0;
    for (size_t i = 1; i < fwd.size(); ++i) {
      const double k = std::fabs(fwd[i].K - fwd[i - 1].K);
      turns += std::min(k, whole - k);
    }
    const size_t need = out.Pts.size() + 2 * (static_cast<size_t>(turns) + 8 * fwd.size()) +
                        static_cast<size_t>(2 * whole) + 16;
    if (need > out.Pts.capacity()) out.Pts.reserve(std::max(need, 2 * out.Pts.capacity()));
  }
  const size_t at = out.Pts.size();
  side(fwd, p.back(), true, out.Pts);
  arc(p.back(), fwd.back().K, fwd.back().K + half, out.Pts);
  side(back, p.front(), false, out.Pts);
  // The start is a whole circle that the first rectangle cuts at both of
  // its back corners.
  {
    const TGIS_Point& c = p.front();
    const double k1 = back.back().K, k2 = k1 + half;
    const TGIS_Point ahead{-fwd[0].Right.Y, fwd[0].Right.X};
    TGIS_Point x;
    const double kb = std::floor(k1);
    if (kb != k1 && chordCut(tplAt(static_cast<int64_t>(kb) + 1), tplAt(static_cast<int64_t>(kb)), ahead, x))
      push(out.Pts, add(c, x));
    arc(c, k1, k2, out.Pts);
    const double ke = std::ceil(k2);
    if (ke != k2 && chordCut(tplAt(static_cast<int64_t>(ke) - 1), tplAt(static_cast<int64_t>(ke)), ahead, x))
      push(out.Pts, add(c, x));
  }
  while (out.Pts.size() > at + 1 && same(out.Pts.back(), out.Pts[at])) out.Pts.pop_back();
  out.Counts.push_back(static_cast<int32_t>(out.Pts.size() - at));
}

// ============================================================ winding region

namespace {

// Cells of the edge grid a row at a time, the edges of each filed by the
// cells they pass.
struct Grid {
  double X0 = 0, Y0 = 0, Cell = 1;
  int64_t Nx = 1, Ny = 1;
  std::vector<int32_t> Start;  // Nx * Ny + 1 offsets into Items
  std::vector<int32_t> Items;

  double Inverse = 1;  // 1 / Cell

  // Truncation is the floor for what is not below 0; below 0 (and NaN) is
  // the first cell, past the end the last.
  int64_t col(double x) const {
    const double c = (x - X0) * Inverse;
    return !(c >= 0) ? 0 : c >= static_cast<double>(Nx) ? Nx - 1 : static_cast<int64_t>(c);
  }
  int64_t row(double y) const {
    const double c = (y - Y0) * Inverse;
    return !(c >= 0) ? 0 : c >= static_cast<double>(Ny) ? Ny - 1 : static_cast<int64_t>(c);
  }
};

// The cells an edge from a to b passes (a margin of a thousandth of a cell
// on each side), given to f (cell index).
template <class F> void cellsOf(const Grid& g, const TGIS_Point& a, const TGIS_Point& b, F&& f) {
  const double m = g.Cell * 1e-3;
  {
    // Mostly an edge's box and margin cover a few cells: all of them.
    const int64_t c0 = g.col(std::min(a.X, b.X) - m), c1 = g.col(std::max(a.X, b.X) + m);
    const int64_t r0 = g.row(std::min(a.Y, b.Y) - m), r1 = g.row(std::max(a.Y, b.Y) + m);
    if ((c1 - c0 + 1) * (r1 - r0 + 1) <= 4) {
      for (int64_t r = r0; r <= r1; ++r)
        for (int64_t c = c0; c <= c1; ++c) f(r * g.Nx + c);
      return;
    }
  }
  const double ylo = std::min(a.Y, b.Y), yhi = std::max(a.Y, b.Y);
  const int64_t r0 = g.row(ylo - m), r1 = g.row(yhi + m);
  const double dy = b.Y - a.Y, dx = b.X - a.X;
  for (int64_t r = r0; r <= r1; ++r) {
    double xlo, xhi;
    if (r0 == r1 || dy == 0) {
      xlo = std::min(a.X, b.X);
      xhi = std::max(a.X, b.X);
    } else {
      // The edge's stretch within the row's band (grown by the margin).
      const double y0 = std::max(ylo, g.Y0 + static_cast<double>(r) * g.Cell - m);
      const double y1 = std::min(yhi, g.Y0 + static_cast<double>(r + 1) * g.Cell + m);
      const double xa = a.X + (y0 - a.Y) / dy * dx, xb = a.X + (y1 - a.Y) / dy * dx;
      xlo = std::max(std::min(xa, xb), std::min(a.X, b.X));
      xhi = std::min(std::max(xa, xb), std::max(a.X, b.X));
    }
    const int64_t c0 = g.col(xlo - m), c1 = g.col(xhi + m);
    for (int64_t c = c0; c <= c1; ++c) f(r * g.Nx + c);
  }
}

double orient(const TGIS_Point& a, const TGIS_Point& b, const TGIS_Point& c) {
  return (b.X - a.X) * (c.Y - a.Y) - (b.Y - a.Y) * (c.X - a.X);
}

// A point where an edge is cut: its parameter along the edge and the point.
struct Cut {
  int32_t Edge;
  double T;
  TGIS_Point P;
};

// Chances to stop where the noding counts no progress: after each
// PAUSE_ITEMS of work, the callback at the progress last shown ((0, 0)
// before the work is known). Called between the steps of the work and
// between blocks of a long loop, never per item.
class Chances {
 public:
  explicit Chances(const std::function<bool(int64_t, int64_t)>& tick) : tick_(tick) {}
  // `items` more done: false when the callback answers false. Out of
  // line: the work's own loops keep the code they have without it.
  [[gnu::noinline]] bool operator()(int64_t items) {
    paced_ += items;
    return paced_ < PAUSE_ITEMS || fire();
  }
  // The progress shown: the next chances show it again.
  void shown(int64_t done, int64_t work) {
    done_ = done;
    work_ = work;
    paced_ = 0;
  }

 private:
  [[gnu::noinline]] bool fire() {
    paced_ = 0;
    return tick_(done_, work_);
  }
  const std::function<bool(int64_t, int64_t)>& tick_;
  int64_t paced_ = 0, done_ = 0, work_ = 0;
};

// `body(k)` for k in [from, to) a block of PAUSE_ITEMS at a time, with a
// chance to stop after each block: the loop within a block is the plain
// loop. False when a chance answers false.
template <class Body>
bool inBlocks(size_t from, size_t to, Chances& chance, Body&& body) {
  while (from < to) {
    const size_t end = to - from > static_cast<size_t>(PAUSE_ITEMS) ? from + static_cast<size_t>(PAUSE_ITEMS) : to;
    for (size_t k = from; k < end; ++k) body(k);
    if (!chance(static_cast<int64_t>(end - from))) return false;
    from = end;
  }
  return true;
}

// `v` made n copies of `value` (as assign would: a list of fresh memory
// touches every page), a block at a time with a chance to stop between.
template <class T>
bool fillInBlocks(std::vector<T>& v, size_t n, const std::type_identity_t<T>& value, Chances& chance) {
  constexpr size_t BLOCK = size_t{1} << 16;
  v.clear();
  v.reserve(n);
  while (v.size() < n) {
    v.insert(v.end(), std::min(n - v.size(), BLOCK), value);
    if (!chance(PAUSE_ITEMS)) return false;
  }
  return true;
}

// `v` made a copy of the n values from `from`, a block at a time with a
// chance to stop between.
template <class T>
bool copyInBlocks(std::vector<T>& v, const T* from, size_t n, Chances& chance) {
  constexpr size_t BLOCK = size_t{1} << 16;
  v.clear();
  v.reserve(n);
  while (v.size() < n) {
    const size_t k = std::min(n - v.size(), BLOCK);
    v.insert(v.end(), from + v.size(), from + v.size() + k);
    if (!chance(PAUSE_ITEMS)) return false;
  }
  return true;
}

// Open addressing from a point's bits to its node.
class NodeTable {
public:
  explicit NodeTable(std::vector<uint64_t>& slots) : slots_(slots) {}
  // Empty, with room for `expected` nodes.
  bool reset(size_t expected, Chances& chance) {
    size_t n = 16;
    while (n < 2 * expected) n <<= 1;
    return fillInBlocks(slots_, n, EMPTY, chance);
  }
  int32_t find(const TGIS_Point& p, std::vector<TGIS_Point>& nodes) {
    if (2 * (nodes.size() + 1) > slots_.size()) grow(nodes);
    const uint64_t h = hash(p);
    // A slot holds the high half of its point's hash beside the node, so
    // that most other points are passed by without reading theirs.
    const uint64_t tag = h & 0xFFFFFFFF00000000ull;
    size_t at = static_cast<size_t>(h) & (slots_.size() - 1);
    while (slots_[at] != EMPTY) {
      if ((slots_[at] & 0xFFFFFFFF00000000ull) == tag) {
        const int32_t id = static_cast<int32_t>(slots_[at] & 0xFFFFFFFFull);
        if (same(nodes[static_cast<size_t>(id)], p)) return id;
      }
      at = (at + 1) & (slots_.size() - 1);
    }
    const int32_t id = static_cast<int32_t>(nodes.size());
    slots_[at] = tag | static_cast<uint32_t>(id);
    nodes.push_back(p);
    return id;
  }

private:
  static constexpr uint64_t EMPTY = ~uint64_t{0};
  static uint64_t hash(const TGIS_Point& p) {
    uint64_t x, y;
    const double px = p.X == 0 ? 0.0 : p.X, py = p.Y == 0 ? 0.0 : p.Y;  // -0 as 0
    std::memcpy(&x, &px, 8);
    std::memcpy(&y, &py, 8);
    uint64_t h = x * 0x9E3779B97F4A7C15ull ^ (y + 0x632BE59BD9B4E019ull + (x << 6) + (x >> 2));
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return h;
  }
  void grow(const std::vector<TGIS_Point>& nodes) {
    slots_.assign(slots_.size() * 2, EMPTY);
    for (size_t i = 0; i < nodes.size(); ++i) {
      const uint64_t h = hash(nodes[i]);
      size_t at = static_cast<size_t>(h) & (slots_.size() - 1);
      while (slots_[at] != EMPTY) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = (h & 0xFFFFFFFF00000000ull) | static_cast<uint32_t>(i);
    }
  }
  std::vector<uint64_t>& slots_;
};

// Open addressing from a pair of nodes to an edge.
class PairTable {
public:
  PairTable(std::vector<uint64_t>& keys, std::vector<int32_t>& ids) : keys_(keys), ids_(ids) {}
  // Empty, with room for `expected` pairs.
  bool reset(size_t expected, Chances& chance) {
    size_t n = 16;
    while (n < 2 * expected) n <<= 1;
    return fillInBlocks(keys_, n, ~uint64_t{0}, chance) && fillInBlocks(ids_, n, int32_t{-1}, chance);
  }
  // The edge of (u, v): -1 when new (the caller sets it).
  int32_t& find(int32_t u, int32_t v) {
    if (2 * (used_ + 1) > keys_.size()) grow();
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(u)) << 32) | static_cast<uint32_t>(v);
    size_t h = hash(key) & (keys_.size() - 1);
    while (keys_[h] != ~uint64_t{0}) {
      if (keys_[h] == key) return ids_[h];
      h = (h + 1) & (keys_.size() - 1);
    }
    keys_[h] = key;
    ++used_;
    return ids_[h];
  }

private:
  static size_t hash(uint64_t h) {
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 31;
    return static_cast<size_t>(h);
  }
  void grow() {
    std::vector<uint64_t> keys(keys_.size() * 2, ~uint64_t{0});
    std::vector<int32_t> ids(keys.size(), -1);
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == ~uint64_t{0}) continue;
      size_t h = hash(keys_[i]) & (keys.size() - 1);
      while (keys[h] != ~uint64_t{0}) h = (h + 1) & (keys.size() - 1);
      keys[h] = keys_[i];
      ids[h] = ids_[i];
    }
    keys_.swap(keys);
    ids_.swap(ids);
  }
  std::vector<uint64_t>& keys_;
  std::vector<int32_t>& ids_;
  size_t used_ = 0;
};

// A direction's place in counter-clockwise order from the positive x axis
// (0 .. 4), without trigonometry.
double pseudoAngle(double dx, double dy) {
  if (dy >= 0) return dx >= 0 ? dy / (dx + dy) : 1 - dx / (dy - dx);
  return dx < 0 ? 2 - dy / (-dx - dy) : 3 + dx / (dx - dy);
}

// Counter-clockwise positive, taken about the first point so that large
// coordinates do not cancel.
double ringArea(const TGIS_Point* p, size_t n) {
  const TGIS_Point o = p[0];
  double a = 0;
  for (size_t i = 0, j = n - 1; i < n; j = i++)
    a += (p[j].X - p[i].X) * ((p[j].Y - o.Y) + (p[i].Y - o.Y));
  return a / 2;
}

// A point well inside a ring: the middle of the widest stretch inside it
// along the line across the middle of its height. False when there is none.
bool interiorPoint(const TGIS_Point* p, size_t n, TGIS_Point& q) {
  double ylo = p[0].Y, yhi = p[0].Y;
  for (size_t i = 1; i < n; ++i) {
    ylo = std::min(ylo, p[i].Y);
    yhi = std::max(yhi, p[i].Y);
  }
  const double y = (ylo + yhi) / 2;
  if (!(y > ylo && y < yhi)) return false;
  std::vector<double> xs;
  for (size_t i = 0, j = n - 1; i < n; j = i++)
    if ((p[i].Y > y) != (p[j].Y > y))
      xs.push_back(p[i].X + (y - p[i].Y) / (p[j].Y - p[i].Y) * (p[j].X - p[i].X));
  std::sort(xs.begin(), xs.end());
  double best = 0;
  for (size_t k = 0; k + 1 < xs.size(); k += 2)
    if (xs[k + 1] - xs[k] > best) {
      best = xs[k + 1] - xs[k];
      q = {(xs[k] + xs[k + 1]) / 2, y};
    }
  return best > 0;
}

bool insideRing(const TGIS_Point& q, const TGIS_Point* p, size_t n) {
  bool in = false;
  for (size_t i = 0, j = n - 1; i < n; j = i++)
    if ((p[i].Y > q.Y) != (p[j].Y > q.Y) &&
        q.X < (p[j].X - p[i].X) * (q.Y - p[i].Y) / (p[j].Y - p[i].Y) + p[i].X)
      in = !in;
  return in;
}

// The curve's edges, each run along once or more kept once, from its
// lower node to its higher one, with the net count of runs that way.
struct CurveEdge {
  int32_t U, V;
  int32_t Count, Runs;
};

// The graph's edges: pieces of the curve's edges between nodes. A piece
// run along both ways (or twice) is kept once, with the net count of runs
// from its first node to its second.
struct GraphEdge {
  int32_t U, V;
  int32_t Count;   // runs U to V less runs V to U
  int32_t Source;  // the curve edge of its first run
  int32_t Runs;    // runs in all (0: folded into another edge)
};

// The lists of one noding, kept by each thread for its next one: a long
// curve's lists are otherwise fresh pages, and touching each for the first
// time costs more than the work done in it. A noding started while the
// thread's lists are in use (from a progress callback) gets lists of its
// own; lists grown past SCRATCH_KEEP_BYTES are given back after the call.
struct Scratch {
  std::vector<TGIS_Point> Nodes, Pts;
  std::vector<uint64_t> Slots, PairKeys;
  std::vector<int32_t> PairIds, Ids, GridStart, GridItems, Fill, CutStart, OutStart, Outs, Place, Right, Stack,
      Counts;
  std::vector<CurveEdge> Edges;
  std::vector<std::pair<int32_t, int32_t>> Filed;
  std::vector<Cut> Cuts, Sorted;
  std::vector<TGIS_Extent> Local;
  std::vector<GraphEdge> GEdges;
  std::vector<double> Angle;
  std::vector<uint8_t> Known, NodeDone, Bound, Used, Sweep;
  std::vector<double> Lo, Hi;
  std::vector<int32_t> ByStart;
  std::vector<uint64_t> Found;
  bool Busy = false;

  size_t bytes() const {
    auto b = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    return b(Nodes) + b(Pts) + b(Slots) + b(PairKeys) + b(PairIds) + b(Ids) + b(GridStart) + b(GridItems) +
           b(Fill) + b(CutStart) + b(OutStart) + b(Outs) + b(Place) + b(Right) + b(Stack) + b(Counts) + b(Edges) +
           b(Filed) + b(Cuts) + b(Sorted) + b(Local) + b(GEdges) + b(Angle) + b(Known) + b(NodeDone) + b(Bound) +
           b(Used) + b(Sweep) + b(Lo) + b(Hi) + b(ByStart) + b(Found);
  }
};

constexpr size_t SCRATCH_KEEP_BYTES = size_t{64} << 20;

class ScratchLease {
 public:
  ScratchLease() {
    thread_local Scratch kept;
    if (kept.Busy) {
      own_ = std::make_unique<Scratch>();
      s_ = own_.get();
    } else {
      s_ = &kept;
    }
    s_->Busy = true;
  }
  ~ScratchLease() {
    s_->Busy = false;
    if (!own_ && s_->bytes() > SCRATCH_KEEP_BYTES) *s_ = Scratch();
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Scratch& get() { return *s_; }

 private:
  Scratch* s_ = nullptr;
  std::unique_ptr<Scratch> own_;
};

// Lends a scratch list to a Grid for the length of a scope.
struct Lend {
  std::vector<int32_t>& A;
  std::vector<int32_t>& B;
  Lend(std::vector<int32_t>& a, std::vector<int32_t>& b) : A(a), B(b) { A.swap(B); }
  ~Lend() { A.swap(B); }
};

}  // namespace

bool WindingRegion(const RingSet& in, double tolerance, double checkArea, double leastQuantum,
                   double distanceQuantum, RingSet& out, bool& crowded,
                   const std::function<bool(int64_t, int64_t)>& tick) {
  crowded = false;
  comparedPairs = 0;
  ScratchLease lease;
  Scratch& ws = lease.get();
  out.Pts.clear();
  out.Counts.clear();
  Chances chance(tick);
  // The curve's points snapped to a grid of 2^-SNAP_BITS of their largest
  // magnitude (or `leastQuantum` when coarser), so that offsets meant to
  // meet (the two sides of a line that turns back, a circle step on an
  // offset) meet exactly; each distinct point is a node.
  double mag = 0;
  for (const TGIS_Point& p : in.Pts) mag = std::max({mag, std::fabs(p.X), std::fabs(p.Y)});
  if (!chance(static_cast<int64_t>(in.Pts.size()))) return false;
  int exponent = 0;
  std::frexp(mag, &exponent);
  double own = std::ldexp(1.0, exponent - SNAP_BITS);
  // A curve huge beside its distance (a long line, a small distance) would
  // be snapped coarser than its round ends: its grid follows the distance
  // instead, down to a few steps of the doubles at its largest coordinate.
  if (own > COARSE_QUANTA * distanceQuantum) own = std::max(distanceQuantum, std::ldexp(1.0, exponent - FINEST_BITS));
  const double quantum = std::max(own, leastQuantum);
  auto snap = [quantum](const TGIS_Point& p) {
    return TGIS_Point{std::nearbyint(p.X / quantum) * quantum, std::nearbyint(p.Y / quantum) * quantum};
  };
  auto& nodes = ws.Nodes;
  // A curve edge's ends: its nodes (read only while no node is added).
  auto endA = [&nodes](const CurveEdge& ed) -> const TGIS_Point& { return nodes[static_cast<size_t>(ed.U)]; };
  auto endB = [&nodes](const CurveEdge& ed) -> const TGIS_Point& { return nodes[static_cast<size_t>(ed.V)]; };
  nodes.clear();
  // Room for the points where edges cross as well (reserved, not yet
  // touched: a list that outgrows its block touches a new one).
  nodes.reserve(in.Pts.size() + in.Pts.size() / 2 + 16);
  NodeTable table(ws.Slots);
  if (!table.reset(in.Pts.size(), chance)) return false;
  using Edge = CurveEdge;
  auto& edges = ws.Edges;
  edges.clear();
  edges.reserve(in.Pts.size());
  TGIS_Extent box{1e300, 1e300, -1e300, -1e300};
  {
    PairTable pairs(ws.PairKeys, ws.PairIds);
    if (!pairs.reset(in.Pts.size(), chance)) return false;
    auto& ids = ws.Ids;
    ids.reserve(static_cast<size_t>(in.Counts.empty() ? 0 : *std::max_element(in.Counts.begin(), in.Counts.end())));
    size_t at = 0;
    for (size_t r = 0; r < in.Counts.size(); ++r) {
      const size_t n = static_cast<size_t>(in.Counts[r]);
      ids.clear();
      if (!inBlocks(0, n, chance, [&](size_t k) { ids.push_back(table.find(snap(in.Pts[at + k]), nodes)); }) ||
          !inBlocks(0, n, chance, [&](size_t k) {
            const int32_t a = ids[k], b = ids[(k + 1) % n];
            if (a == b) return;
            const int32_t u = std::min(a, b), v = std::max(a, b);
            int32_t& id = pairs.find(u, v);
            if (id < 0) {
              id = static_cast<int32_t>(edges.size());
              edges.push_back({u, v, 0, 0});
            }
            Edge& ed = edges[static_cast<size_t>(id)];
            ed.Count += a == u ? 1 : -1;
            ++ed.Runs;
          }))
        return false;
      at += n;
    }
    for (const TGIS_Point& p : nodes) {
      box.XMin = std::min(box.XMin, p.X);
      box.YMin = std::min(box.YMin, p.Y);
      box.XMax = std::max(box.XMax, p.X);
      box.YMax = std::max(box.YMax, p.Y);
    }
  }
  if (!chance(static_cast<int64_t>(nodes.size()))) return false;
  const int64_t e = static_cast<int64_t>(edges.size());
  if (e < 3) return true;
  const int64_t work = 2 * e;
  int64_t done = 0, nextTick = TICK_ITEMS;
  auto progress = [&](int64_t items) {
    done += items;
    if (done < nextTick) return true;
    nextTick = done + TICK_ITEMS;
    chance.shown(std::min(done, work), work);
    return tick(std::min(done, work), work);
  };

  // The grid over the edges.
  Grid g;
  const Lend lendStart(g.Start, ws.GridStart), lendItems(g.Items, ws.GridItems);
  {
    const double w = std::max(box.XMax - box.XMin, 0.0), h = std::max(box.YMax - box.YMin, 0.0);
    double mean = 0;
    for (const Edge& ed : edges)
      mean += std::max(std::fabs(endB(ed).X - endA(ed).X), std::fabs(endB(ed).Y - endA(ed).Y));
    if (!chance(e)) return false;
    mean /= static_cast<double>(e);
    // Cells of about three edges across (fewer pairs per cell against fewer
    // cells per edge), never many more cells than edges.
    double cell = std::max(CELL_EDGES * mean, std::sqrt(std::max(w * h, 0.0) / static_cast<double>(4 * e)));
    const double side = std::max(w, h);
    if (!(cell > side / 4096)) cell = side / 4096;
    if (!(cell > 0)) cell = 1;
    g.Cell = cell;
    g.Inverse = 1 / cell;
    g.X0 = box.XMin;
    g.Y0 = box.YMin;
    g.Nx = std::clamp<int64_t>(static_cast<int64_t>(w / cell) + 1, 1, 4096);
    g.Ny = std::clamp<int64_t>(static_cast<int64_t>(h / cell) + 1, 1, 4096);
    const size_t cells = static_cast<size_t>(g.Nx * g.Ny);
    if (!fillInBlocks(g.Start, cells + 1, 0, chance)) return false;
    // (cell, edge) pairs, then filed by cell.
    auto& filed = ws.Filed;
    filed.clear();
    filed.reserve(static_cast<size_t>(e) * 2);
    if (!inBlocks(0, static_cast<size_t>(e), chance, [&](size_t k) {
          cellsOf(g, endA(edges[k]), endB(edges[k]), [&](int64_t c) {
            filed.push_back({static_cast<int32_t>(c), static_cast<int32_t>(k)});
            ++g.Start[static_cast<size_t>(c) + 1];
          });
        }))
      return false;
    // (Up to millions of cells, and the edges filed at scattered places:
    // each step a block at a time.)
    if (!inBlocks(0, cells, chance, [&](size_t c) { g.Start[c + 1] += g.Start[c]; }) ||
        !fillInBlocks(g.Items, filed.size(), 0, chance))
      return false;
    auto& fill = ws.Fill;
    if (!copyInBlocks(fill, g.Start.data(), cells, chance) || !inBlocks(0, filed.size(), chance, [&](size_t q) {
          g.Items[static_cast<size_t>(fill[static_cast<size_t>(filed[q].first)]++)] = filed[q].second;
        }))
      return false;
    // The pairs compared bound the work of the cuts: an outline that
    // crosses itself everywhere gives many more than its edges. A cell of
    // few edges compares each pair; a fuller one (a round end of many
    // short steps beside a few long edges sets the cell size) compares only
    // the pairs its sweep meets, along the axis where they overlap least.
    int64_t pairs = 0;
    auto& sweep = ws.Sweep;
    if (!fillInBlocks(sweep, cells, 0, chance)) return false;
    for (size_t c = 0; c < cells; ++c) {
      const int64_t k = g.Start[c + 1] - g.Start[c];
      if ((c & static_cast<size_t>(PAUSE_ITEMS - 1)) == 0 && !chance(PAUSE_ITEMS)) return false;
      if (k <= SWEEP_EDGES) {
        pairs += k * (k - 1) / 2;
        continue;
      }
      if (!chance(2 * k)) return false;
      int64_t along[2];
      for (int axis = 0; axis < 2; ++axis) {
        auto& lo = ws.Lo;
        auto& hi = ws.Hi;
        lo.clear();
        hi.clear();
        for (int32_t i = g.Start[c]; i < g.Start[c + 1]; ++i) {
          const Edge& ed = edges[static_cast<size_t>(g.Items[static_cast<size_t>(i)])];
          const double a = axis ? endA(ed).Y : endA(ed).X, b = axis ? endB(ed).Y : endB(ed).X;
          lo.push_back(std::min(a, b));
          hi.push_back(std::max(a, b));
        }
        std::sort(lo.begin(), lo.end());
        // The pairs whose spans overlap: counted from each edge, those that
        // start before its end are the others of its own overlapping pairs
        // and the earlier of each pair apart (and itself).
        int64_t n = 0;
        for (size_t i = 0; i < hi.size(); ++i)
          n += std::upper_bound(lo.begin(), lo.end(), hi[i]) - lo.begin();
        along[axis] = n - k - k * (k - 1) / 2;
      }
      const int64_t least = std::min(along[0], along[1]);
      sweep[c] = along[1] < along[0] ? 2 : 1;
      pairs += least + k;
    }
    if (pairs > PAIRS_PER_EDGE * e + PAIRS_FLOOR) {
      crowded = true;
      return false;
    }
  }

  // Cuts: each pair of edges in a cell, a cut kept only in the cell its
  // point falls in, so that a pair filed in several cells counts once.
  auto& cuts = ws.Cuts;
  cuts.clear();
  cuts.reserve(edges.size());
  auto cellOf = [&](const TGIS_Point& p) { return g.row(p.Y) * g.Nx + g.col(p.X); };
  auto param = [&](const Edge& ed, const TGIS_Point& p) {
    const double dx = endB(ed).X - endA(ed).X, dy = endB(ed).Y - endA(ed).Y;
    return std::fabs(dx) >= std::fabs(dy) ? (p.X - endA(ed).X) / dx : (p.Y - endA(ed).Y) / dy;
  };
  // p lies within the span of ed (strictly between its ends).
  auto within = [&](const Edge& ed, const TGIS_Point& p) {
    if (same(p, endA(ed)) || same(p, endB(ed))) return false;
    const double t = param(ed, p);
    return t > 0 && t < 1;
  };
  const double near2 = (NEAR_QUANTA * quantum) * (NEAR_QUANTA * quantum);
  const int64_t cells = g.Nx * g.Ny;
  auto& local = ws.Local;
  // The pair of the cell's i-th and j-th edges (i < j), their boxes met.
  auto compare = [&](int64_t c, int32_t i, int32_t j) {
    ++comparedPairs;
    const int32_t ia = g.Items[static_cast<size_t>(i)];
    const Edge& a = edges[static_cast<size_t>(ia)];
    const double nearA = near2 * ((endB(a).X - endA(a).X) * (endB(a).X - endA(a).X) +
                                  (endB(a).Y - endA(a).Y) * (endB(a).Y - endA(a).Y));
    const int32_t ib = g.Items[static_cast<size_t>(j)];
    const Edge& b = edges[static_cast<size_t>(ib)];
    // A point within `near` of an edge's line counts as on it (twice
    // the orientation is the distance times the edge's length).
    const double o1 = orient(endA(a), endB(a), endA(b)), o2 = orient(endA(a), endB(a), endB(b));
    const bool n1 = o1 * o1 <= nearA, n2 = o2 * o2 <= nearA;
    if (!n1 && !n2 && (o1 > 0) == (o2 > 0)) return;
    const double lb2 = (endB(b).X - endA(b).X) * (endB(b).X - endA(b).X) +
                       (endB(b).Y - endA(b).Y) * (endB(b).Y - endA(b).Y);
    const double nearB = near2 * lb2;
    const double o3 = orient(endA(b), endB(b), endA(a)), o4 = orient(endA(b), endB(b), endB(a));
    const bool n3 = o3 * o3 <= nearB, n4 = o4 * o4 <= nearB;
    if (!n3 && !n4 && (o3 > 0) == (o4 > 0)) return;
    if (!n1 && !n2 && !n3 && !n4) {
      // A proper crossing.
      const double ta = o3 / (o3 - o4), tb = o1 / (o1 - o2);
      const TGIS_Point p{endA(a).X + ta * (endB(a).X - endA(a).X), endA(a).Y + ta * (endB(a).Y - endA(a).Y)};
      if (cellOf(p) != c) return;
      cuts.push_back({ia, ta, p});
      cuts.push_back({ib, tb, p});
      return;
    }
    // Touching or overlapping: an end of one on the other.
    auto touch = [&](int32_t onto, const Edge& on, const TGIS_Point& p, bool isNear) {
      if (!isNear || !within(on, p) || cellOf(p) != c) return;
      cuts.push_back({onto, param(on, p), p});
    };
    touch(ia, a, endA(b), n1);
    touch(ia, a, endB(b), n2);
    touch(ib, b, endA(a), n3);
    touch(ib, b, endB(a), n4);
  };
  auto meet = [](const TGIS_Extent& x, const TGIS_Extent& y) {
    return !(y.XMax < x.XMin || y.XMin > x.XMax || y.YMax < x.YMin || y.YMin > x.YMax);
  };
  for (int64_t c = 0; c < cells; ++c) {
    const int32_t s = g.Start[static_cast<size_t>(c)], t = g.Start[static_cast<size_t>(c) + 1];
    // The cell's edge boxes side by side.
    local.clear();
    for (int32_t i = s; i < t; ++i) {
      const Edge& ed = edges[static_cast<size_t>(g.Items[static_cast<size_t>(i)])];
      const TGIS_Point &ea = endA(ed), &eb = endB(ed);
      local.push_back({std::min(ea.X, eb.X), std::min(ea.Y, eb.Y), std::max(ea.X, eb.X), std::max(ea.Y, eb.Y)});
    }
    const uint8_t axis = ws.Sweep[static_cast<size_t>(c)];
    if (axis == 0) {
      for (int32_t i = s; i < t; ++i)
        for (int32_t j = i + 1; j < t; ++j)
          if (meet(local[static_cast<size_t>(i - s)], local[static_cast<size_t>(j - s)])) compare(c, i, j);
    } else {
      // The boxes by their start along the sweep's axis; each meets those
      // that start before it ends. The pairs found are compared in the
      // order the cell files its edges, as every pair would be.
      auto& byStart = ws.ByStart;
      byStart.resize(static_cast<size_t>(t - s));
      for (int32_t i = 0; i < t - s; ++i) byStart[static_cast<size_t>(i)] = i;
      auto lo = [&](int32_t i) {
        return axis == 1 ? local[static_cast<size_t>(i)].XMin : local[static_cast<size_t>(i)].YMin;
      };
      auto hi = [&](int32_t i) {
        return axis == 1 ? local[static_cast<size_t>(i)].XMax : local[static_cast<size_t>(i)].YMax;
      };
      std::sort(byStart.begin(), byStart.end(), [&](int32_t x, int32_t y) { return lo(x) < lo(y); });
      auto& found = ws.Found;
      found.clear();
      for (size_t q = 0; q < byStart.size(); ++q) {
        const int32_t i = byStart[q];
        const double end = hi(i);
        for (size_t r = q + 1; r < byStart.size() && lo(byStart[r]) <= end; ++r) {
          const int32_t j = byStart[r];
          if (!meet(local[static_cast<size_t>(i)], local[static_cast<size_t>(j)])) continue;
          found.push_back(i < j ? (static_cast<uint64_t>(i) << 32) | static_cast<uint32_t>(j)
                                : (static_cast<uint64_t>(j) << 32) | static_cast<uint32_t>(i));
        }
      }
      std::sort(found.begin(), found.end());
      if (!chance(static_cast<int64_t>(byStart.size() + found.size()))) return false;
      for (const uint64_t f : found)
        compare(c, s + static_cast<int32_t>(f >> 32), s + static_cast<int32_t>(f & 0xFFFFFFFFull));
    }
    if (!progress(t - s)) return false;
  }

  // The cuts of each edge, in order along it.
  auto& cutStart = ws.CutStart;
  if (!fillInBlocks(cutStart, static_cast<size_t>(e) + 1, 0, chance)) return false;
  for (const Cut& ct : cuts) ++cutStart[static_cast<size_t>(ct.Edge) + 1];
  for (int64_t k = 0; k < e; ++k) cutStart[static_cast<size_t>(k) + 1] += cutStart[static_cast<size_t>(k)];
  auto& sorted = ws.Sorted;
  if (!fillInBlocks(sorted, cuts.size(), Cut{}, chance)) return false;
  {
    auto& fill = ws.Fill;
    fill.assign(cutStart.begin(), cutStart.end() - 1);
    for (const Cut& ct : cuts) sorted[static_cast<size_t>(fill[static_cast<size_t>(ct.Edge)]++)] = ct;
  }
  if (!chance(static_cast<int64_t>(2 * cuts.size()) + e)) return false;
  cuts.clear();

  // The graph's edges: pieces of the curve's edges between nodes. A piece
  // run along both ways (or twice) is kept once, with the net count of runs
  // from its first node to its second.
  using GEdge = GraphEdge;
  auto& gedges = ws.GEdges;
  gedges.clear();
  gedges.reserve(static_cast<size_t>(e) + sorted.size());
  for (int64_t k = 0; k < e; ++k) {
    const size_t s = static_cast<size_t>(cutStart[static_cast<size_t>(k)]),
                 t = static_cast<size_t>(cutStart[static_cast<size_t>(k) + 1]);
    if ((k & (PAUSE_ITEMS - 1)) == 0 && !chance(PAUSE_ITEMS)) return false;
    if (t - s > 1)
      std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(s), sorted.begin() + static_cast<std::ptrdiff_t>(t),
                [](const Cut& x, const Cut& y) { return x.T < y.T; });
    const Edge& ed = edges[static_cast<size_t>(k)];
    int32_t from = ed.U;
    for (size_t q = s; q <= t; ++q) {
      const int32_t to = q < t ? table.find(snap(sorted[q].P), nodes) : ed.V;
      if (to != from) gedges.push_back({from, to, ed.Count, static_cast<int32_t>(k), ed.Runs});
      from = to;
    }
  }
  sorted.clear();

  // Ways out of each node, counter-clockwise: half-edge 2i leaves U, 2i+1 V.
  const size_t nn = nodes.size(), ng = gedges.size();
  auto& outStart = ws.OutStart;
  if (!fillInBlocks(outStart, nn + 1, 0, chance)) return false;
  for (const GEdge& ge : gedges) {
    ++outStart[static_cast<size_t>(ge.U) + 1];
    ++outStart[static_cast<size_t>(ge.V) + 1];
  }
  for (size_t k = 0; k < nn; ++k) outStart[k + 1] += outStart[k];
  if (!chance(static_cast<int64_t>(ng + nn))) return false;
  // The ways out take the block of the edge pairs' ids, done with since
  // the edges were made, instead of a block of their own.
  const Lend lendOuts(ws.Outs, ws.PairIds);
  auto& outs = ws.Outs;
  if (!fillInBlocks(outs, 2 * ng, 0, chance)) return false;
  auto& angle = ws.Angle;
  if (!fillInBlocks(angle, 2 * ng, 0.0, chance)) return false;
  {
    auto& fill = ws.Fill;
    fill.assign(outStart.begin(), outStart.end() - 1);
    for (size_t i = 0; i < ng; ++i) {
      const GEdge& ge = gedges[i];
      const TGIS_Point& u = nodes[static_cast<size_t>(ge.U)];
      const TGIS_Point& v = nodes[static_cast<size_t>(ge.V)];
      angle[2 * i] = pseudoAngle(v.X - u.X, v.Y - u.Y);
      angle[2 * i + 1] = pseudoAngle(u.X - v.X, u.Y - v.Y);
      outs[static_cast<size_t>(fill[static_cast<size_t>(ge.U)]++)] = static_cast<int32_t>(2 * i);
      outs[static_cast<size_t>(fill[static_cast<size_t>(ge.V)]++)] = static_cast<int32_t>(2 * i + 1);
    }
  }
  if (!chance(static_cast<int64_t>(ng))) return false;
  auto farNode = [&](int32_t h) {
    const GEdge& ge = gedges[static_cast<size_t>(h >> 1)];
    return (h & 1) ? ge.U : ge.V;
  };
  // Sorted by angle (then far node, so that runs along the same piece come
  // together); those runs fold into the first.
  bool folded = false;
  for (size_t k = 0; k < nn; ++k) {
    if ((k & static_cast<size_t>(PAUSE_ITEMS - 1)) == 0 && !chance(PAUSE_ITEMS)) return false;
    const auto b = outs.begin() + outStart[k], en = outs.begin() + outStart[k + 1];
    auto before = [&](int32_t x, int32_t y) {
      const double ax = angle[static_cast<size_t>(x)], ay = angle[static_cast<size_t>(y)];
      return ax < ay || (ax == ay && farNode(x) < farNode(y));
    };
    if (en - b > 2)
      std::sort(b, en, before);
    else if (en - b == 2 && before(b[1], b[0]))
      std::swap(b[0], b[1]);
    for (auto it = b; it != en;) {
      // A group of ways along the same piece: the first still kept takes
      // the runs of the others.
      auto end = it + 1;
      while (end != en && angle[static_cast<size_t>(*end)] == angle[static_cast<size_t>(*it)] &&
             farNode(*end) == farNode(*it))
        ++end;
      int32_t keeper = -1;
      for (auto q = it; q != end; ++q) {
        GEdge& ge = gedges[static_cast<size_t>(*q >> 1)];
        if (ge.Runs == 0) continue;
        if (keeper < 0) {
          keeper = *q;
          continue;
        }
        GEdge& keep = gedges[static_cast<size_t>(keeper >> 1)];
        keep.Count += ((keeper & 1) == (*q & 1)) ? ge.Count : -ge.Count;
        keep.Runs += ge.Runs;
        ge.Runs = 0;
        folded = true;
      }
      it = end;
    }
  }
  if (folded) {
    // The folded edges leave the lists of their nodes.
    size_t w = 0;
    for (size_t k = 0; k < nn; ++k) {
      const size_t s = static_cast<size_t>(outStart[k]), t = static_cast<size_t>(outStart[k + 1]);
      outStart[k] = static_cast<int32_t>(w);
      if ((k & static_cast<size_t>(PAUSE_ITEMS - 1)) == 0 && !chance(PAUSE_ITEMS)) return false;
      for (size_t q = s; q < t; ++q)
        if (gedges[static_cast<size_t>(outs[q] >> 1)].Runs) outs[w++] = outs[q];
    }
    outStart[nn] = static_cast<int32_t>(w);
    outs.resize(w);
  }
  auto& place = ws.Place;  // a half-edge's index in outs
  if (!fillInBlocks(place, 2 * ng, 0, chance)) return false;
  for (size_t q = 0; q < outs.size(); ++q) place[static_cast<size_t>(outs[q])] = static_cast<int32_t>(q);
  if (!chance(static_cast<int64_t>(outs.size()))) return false;

  // Winding numbers: Right[i] on the right of edge i from U to V, Right[i] +
  // Count on its left. Across the sectors round a node the number changes
  // by the counts of the edges between them; each connected piece starts
  // from one ray count.
  auto& right = ws.Right;
  if (!fillInBlocks(right, ng, 0, chance)) return false;
  auto& known = ws.Known;
  if (!fillInBlocks(known, ng, 0, chance)) return false;
  auto& nodeDone = ws.NodeDone;
  if (!fillInBlocks(nodeDone, nn, 0, chance)) return false;
  auto leftOf = [&](int32_t h) {
    const GEdge& ge = gedges[static_cast<size_t>(h >> 1)];
    return (h & 1) ? right[static_cast<size_t>(h >> 1)] : right[static_cast<size_t>(h >> 1)] + ge.Count;
  };
  auto setRight = [&](int32_t h, int32_t w) {  // the winding on the right of half-edge h
    const GEdge& ge = gedges[static_cast<size_t>(h >> 1)];
    right[static_cast<size_t>(h >> 1)] = (h & 1) ? w - ge.Count : w;
    known[static_cast<size_t>(h >> 1)] = 1;
  };
  auto nodeFrom = [&](int32_t h) {
    const GEdge& ge = gedges[static_cast<size_t>(h >> 1)];
    return (h & 1) ? ge.V : ge.U;
  };
  auto& stack = ws.Stack;  // half-edges whose edge is known, leaving a node to visit
  stack.clear();
  bool consistent = true;
  auto spread = [&]() {
    while (!stack.empty()) {
      const int32_t h0 = stack.back();
      stack.pop_back();
      const int32_t node = nodeFrom(h0);
      if (nodeDone[static_cast<size_t>(node)]) continue;
      nodeDone[static_cast<size_t>(node)] = 1;
      const int32_t s = outStart[static_cast<size_t>(node)], t = outStart[static_cast<size_t>(node) + 1];
      const int32_t deg = t - s;
      int32_t w = leftOf(h0);
      for (int32_t step = 1, at = place[static_cast<size_t>(h0)]; step < deg; ++step) {
        at = at + 1 == t ? s : at + 1;
        const int32_t h = outs[static_cast<size_t>(at)];
        if (!known[static_cast<size_t>(h >> 1)]) {
          setRight(h, w);
          stack.push_back(h ^ 1);
        } else if (leftOf(h ^ 1) != w) {
          consistent = false;  // a crossing the noding missed
        }
        w = leftOf(h);
      }
      if (!progress(deg)) return false;
    }
    return true;
  };
  // The winding on the right of edge i, from the side that +x (or +y)
  // leaves from its middle, counted over the curve's edges along that ray;
  // edges on the middle itself (its own and those run along with it) are
  // left out.
  const double onRay = NEAR_QUANTA * quantum;
  auto windingAlong = [&](const TGIS_Point& m, bool alongX, int32_t exclude) {
    int32_t w = 0;
    const int64_t r = g.row(m.Y), c = g.col(m.X);
    const int64_t from = r * g.Nx + c;
    const int64_t count = alongX ? g.Nx - c : g.Ny - r;
    for (int64_t k = 0; k < count; ++k) {
      const int64_t cell = alongX ? from + k : from + k * g.Nx;
      for (int32_t q = g.Start[static_cast<size_t>(cell)]; q < g.Start[static_cast<size_t>(cell) + 1]; ++q) {
        const int32_t id = g.Items[static_cast<size_t>(q)];
        if (id == exclude) continue;
        const Edge& ed = edges[static_cast<size_t>(id)];
        if (alongX) {
          if ((endA(ed).Y <= m.Y) == (endB(ed).Y <= m.Y)) continue;
          const double x = endA(ed).X + (m.Y - endA(ed).Y) / (endB(ed).Y - endA(ed).Y) * (endB(ed).X - endA(ed).X);
          if (!(x > m.X + onRay) || g.col(x) != c + k) continue;
          w += endB(ed).Y > endA(ed).Y ? ed.Count : -ed.Count;
        } else {
          if ((endA(ed).X <= m.X) == (endB(ed).X <= m.X)) continue;
          const double y = endA(ed).Y + (m.X - endA(ed).X) / (endB(ed).X - endA(ed).X) * (endB(ed).Y - endA(ed).Y);
          if (!(y > m.Y + onRay) || g.row(y) != r + k) continue;
          w += endB(ed).X > endA(ed).X ? -ed.Count : ed.Count;
        }
      }
    }
    return w;
  };
  auto rayRight = [&](size_t i) {
    const GEdge& ge = gedges[i];
    const TGIS_Point& u = nodes[static_cast<size_t>(ge.U)];
    const TGIS_Point& v = nodes[static_cast<size_t>(ge.V)];
    const bool alongX = u.Y != v.Y;
    const int32_t w = windingAlong({(u.X + v.X) / 2, (u.Y + v.Y) / 2}, alongX, ge.Source);
    // +x is on the right of an edge going up; +y on the right of one going left.
    const bool rightSide = alongX ? v.Y > u.Y : v.X < u.X;
    return rightSide ? w : w - ge.Count;
  };
  auto seed = [&](size_t i) {
    setRight(static_cast<int32_t>(2 * i), rayRight(i));
    stack.push_back(static_cast<int32_t>(2 * i));
    stack.push_back(static_cast<int32_t>(2 * i + 1));
  };
  for (int pass = 0; pass < 2; ++pass)
    for (size_t i = 0; i < ng; ++i) {
      if ((i & static_cast<size_t>(PAUSE_ITEMS - 1)) == 0 && !chance(PAUSE_ITEMS)) return false;
      if (known[i] || gedges[i].Runs == 0) continue;
      // First pass: seeds run along once (their ray leaves out the one edge on it).
      if (pass == 0 && gedges[i].Runs != 1) continue;
      seed(i);
      if (!spread()) return false;
    }
  if (!consistent) {
    // Labels spread from one edge to the next would carry a missed
    // crossing's error on: each edge counts its own ray instead.
    for (size_t i = 0; i < ng; ++i) {
      if (gedges[i].Runs == 0) continue;
      right[i] = rayRight(i);
      if (!progress(1)) return false;
    }
  }

  // Rings: edges between a face wound round and one that is not, walked
  // with the wound face on the left; at a node the walk takes the first
  // such edge clockwise from the one it came in by.
  auto& bound = ws.Bound;
  if (!fillInBlocks(bound, 2 * ng, 0, chance)) return false;
  auto& used = ws.Used;
  if (!fillInBlocks(used, 2 * ng, 0, chance)) return false;
  size_t bounds = 0;
  for (size_t i = 0; i < ng; ++i) {
    if (gedges[i].Runs == 0) continue;
    const bool r = right[i] > 0, l = right[i] + gedges[i].Count > 0;
    if (l && !r) bound[2 * i] = 1;
    if (r && !l) bound[2 * i + 1] = 1;
    bounds += (l != r) ? 1 : 0;
  }
  if (!chance(static_cast<int64_t>(ng))) return false;
  auto& pts = ws.Pts;
  pts.clear();
  pts.reserve(bounds);  // a point for each boundary half-edge walked
  auto& counts = ws.Counts;
  counts.clear();
  // Keeps the ring of the n points from `at` when it is no sliver, else
  // drops it.
  auto consider = [&](size_t at, size_t n) {
    const double area = n < 3 ? 0 : ringArea(pts.data() + at, n);
    bool keep = std::fabs(area) > tolerance;
    if (keep && std::fabs(area) < checkArea) {
      // A small ring may come of a crossing the noding missed: it stays
      // when the curve winds round a point inside it (an outer ring) or
      // not (a hole).
      TGIS_Point q;
      if (interiorPoint(pts.data() + at, n, q)) keep = (windingAlong(q, true, -1) > 0) == (area > 0);
    }
    if (!keep) {
      pts.resize(at);
      return;
    }
    counts.push_back(static_cast<int32_t>(n));
  };
  // The nodes of the ring being walked (marked in nodeDone, done with
  // since the winding spread).
  std::vector<int32_t> walked, stackOf;
  if (!fillInBlocks(nodeDone, nn, 0, chance)) return false;
  for (size_t h0 = 0; h0 < 2 * ng; ++h0) {
    if ((h0 & static_cast<size_t>(PAUSE_ITEMS - 1)) == 0 && !chance(PAUSE_ITEMS)) return false;
    if (!bound[h0] || used[h0]) continue;
    const size_t at = pts.size();
    int32_t h = static_cast<int32_t>(h0);
    int64_t guard = static_cast<int64_t>(2 * ng) + 1;
    walked.clear();
    bool pinched = false;
    while (!used[static_cast<size_t>(h)] && --guard > 0) {
      used[static_cast<size_t>(h)] = 1;
      if ((guard & (PAUSE_ITEMS - 1)) == 0 && !chance(PAUSE_ITEMS)) return false;
      const int32_t from = nodeFrom(h);
      pts.push_back(nodes[static_cast<size_t>(from)]);
      walked.push_back(from);
      if (nodeDone[static_cast<size_t>(from)]) pinched = true;
      nodeDone[static_cast<size_t>(from)] = 1;
      const int32_t back = h ^ 1;  // at the next node, the way back
      const int32_t node = nodeFrom(back);
      const int32_t s = outStart[static_cast<size_t>(node)], t = outStart[static_cast<size_t>(node) + 1];
      int32_t at2 = place[static_cast<size_t>(back)], next = -1;
      for (int32_t step = 1; step < t - s + 1; ++step) {
        at2 = at2 == s ? t - 1 : at2 - 1;
        const int32_t c = outs[static_cast<size_t>(at2)];
        if (bound[static_cast<size_t>(c)] && !used[static_cast<size_t>(c)]) {
          next = c;
          break;
        }
      }
      if (next < 0) break;
      h = next;
    }
    for (int32_t v : walked) nodeDone[static_cast<size_t>(v)] = 0;
    if (!pinched) {
      consider(at, pts.size() - at);
      continue;
    }
    // A ring through one node twice (the region touching itself there,
    // where the grid brought two of its sides together) is cut there into
    // rings of their own: each loop between two passes, outer ring or hole
    // by its turn.
    pts.resize(at);
    stackOf.clear();
    auto emit = [&](size_t from) {
      const size_t ring = pts.size();
      for (size_t k = from; k < stackOf.size(); ++k) pts.push_back(nodes[static_cast<size_t>(stackOf[k])]);
      consider(ring, pts.size() - ring);
    };
    for (int32_t v : walked) {
      if (nodeDone[static_cast<size_t>(v)]) {
        size_t j = stackOf.size();
        while (j-- > 0 && stackOf[j] != v) nodeDone[static_cast<size_t>(stackOf[j])] = 0;
        emit(j);
        stackOf.resize(j + 1);
        continue;
      }
      nodeDone[static_cast<size_t>(v)] = 1;
      stackOf.push_back(v);
    }
    for (int32_t v : stackOf) nodeDone[static_cast<size_t>(v)] = 0;
    emit(0);
  }

  // Holes go to the smallest outer ring round them.
  struct Ring {
    size_t At, N;
    double Area;
    TGIS_Extent Box;
  };
  std::vector<Ring> shells, holes;
  {
    size_t at = 0;
    for (int32_t n : counts) {
      Ring r{at, static_cast<size_t>(n), ringArea(pts.data() + at, static_cast<size_t>(n)), {}};
      r.Box = {pts[at].X, pts[at].Y, pts[at].X, pts[at].Y};
      for (size_t k = at; k < at + r.N; ++k) {
        r.Box.XMin = std::min(r.Box.XMin, pts[k].X);
        r.Box.YMin = std::min(r.Box.YMin, pts[k].Y);
        r.Box.XMax = std::max(r.Box.XMax, pts[k].X);
        r.Box.YMax = std::max(r.Box.YMax, pts[k].Y);
      }
      (r.Area > 0 ? shells : holes).push_back(r);
      at += r.N;
      if (!chance(2 * static_cast<int64_t>(r.N))) return false;
    }
  }
  std::vector<std::vector<size_t>> holesOf(shells.size());
  for (size_t k = 0; k < holes.size(); ++k) {
    if (!chance(static_cast<int64_t>(1 + shells.size()))) return false;
    const Ring& hr = holes[k];
    const TGIS_Point q{(pts[hr.At].X + pts[hr.At + 1].X) / 2, (pts[hr.At].Y + pts[hr.At + 1].Y) / 2};
    size_t best = shells.size(), candidates = 0, only = 0;
    for (size_t s = 0; s < shells.size(); ++s) {
      const TGIS_Extent& b = shells[s].Box;
      if (hr.Box.XMin < b.XMin || hr.Box.XMax > b.XMax || hr.Box.YMin < b.YMin || hr.Box.YMax > b.YMax) continue;
      ++candidates;
      only = s;
    }
    if (candidates == 1) {
      best = only;
    } else {
      for (size_t s = 0; s < shells.size(); ++s) {
        const TGIS_Extent& b = shells[s].Box;
        if (hr.Box.XMin < b.XMin || hr.Box.XMax > b.XMax || hr.Box.YMin < b.YMin || hr.Box.YMax > b.YMax) continue;
        if (!insideRing(q, pts.data() + shells[s].At, shells[s].N)) continue;
        if (best == shells.size() || shells[s].Area < shells[best].Area) best = s;
      }
    }
    if (best < shells.size()) holesOf[best].push_back(k);
  }
  // Outer rings clockwise, holes counter-clockwise: each ring reversed.
  out.Pts.reserve(pts.size());
  out.Counts.reserve(counts.size());
  auto emit = [&](const Ring& r) {
    out.Counts.push_back(static_cast<int32_t>(r.N));
    return inBlocks(0, r.N, chance, [&](size_t k) { out.Pts.push_back(pts[r.At + r.N - 1 - k]); });
  };
  for (size_t s = 0; s < shells.size(); ++s) {
    if (!emit(shells[s])) return false;
    for (size_t k : holesOf[s])
      if (!emit(holes[k])) return false;
  }
  return tick(work, work);
}

int64_t WindingPairsCompared() { return comparedPairs; }

// ============================================================ kept ring sets

struct RingLease::Kept {
  RingSet Raw, Region;
  bool Busy = false;
};

RingLease::RingLease() {
  thread_local Kept kept;
  if (kept.Busy) {
    own_ = std::make_unique<Kept>();
    k_ = own_.get();
  } else {
    k_ = &kept;
  }
  k_->Busy = true;
  for (RingSet* r : {&k_->Raw, &k_->Region}) {
    r->Pts.clear();
    r->Counts.clear();
  }
}

RingLease::~RingLease() {
  k_->Busy = false;
  if (own_) return;
  const size_t bytes = (k_->Raw.Pts.capacity() + k_->Region.Pts.capacity()) * sizeof(TGIS_Point) +
                       (k_->Raw.Counts.capacity() + k_->Region.Counts.capacity()) * sizeof(int32_t);
  if (bytes > SCRATCH_KEEP_BYTES) {
    k_->Raw = RingSet();
    k_->Region = RingSet();
  }
}

RingSet& RingLease::raw() { return k_->Raw; }
RingSet& RingLease::region() { return k_->Region; }

}  // namespace gis_buffer
