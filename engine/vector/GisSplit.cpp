// Splitting a shape by a line: a line is cut at the nodes it shares with
// the splitter; a polygon (or the box of a point set) is cut into the faces
// of its rings and the splitter's parts noded together into one planar
// graph, so that the pieces share the exact cut. What ends inside a piece
// without closing a face (a loose end) cuts nothing.
#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <cmath>
#include <cstring>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisTopologyModel.h"

namespace {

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

// Exact arithmetic on doubles for the trim of far splitter segments: each
// value a whole number of units (the finest unit of the values taken
// together), kept as base-2^32 digits, lowest first.
struct Exact {
  bool Neg = false;
  std::vector<uint32_t> D;
};

// The exponent of a double's last mantissa bit (v = m * 2^k, m whole).
int lastBit(double v) {
  int e = 0;
  std::frexp(v, &e);
  return e - 53;
}

Exact exactOf(double v, int unit) {
  Exact r;
  if (v == 0) return r;
  r.Neg = v < 0;
  int e = 0;
  const double f = std::frexp(std::fabs(v), &e);
  uint64_t m = static_cast<uint64_t>(std::ldexp(f, 53));
  int shift = e - 53 - unit;  // >= 0: unit is the finest of the values
  r.D.assign(static_cast<size_t>(shift / 32) + 3, 0);
  const int bits = shift % 32;
  size_t at = static_cast<size_t>(shift / 32);
  unsigned __int128 w = static_cast<unsigned __int128>(m) << bits;
  while (w) {
    r.D[at++] = static_cast<uint32_t>(w);
    w >>= 32;
  }
  while (!r.D.empty() && r.D.back() == 0) r.D.pop_back();
  return r;
}

int compareMagnitude(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t k = a.size(); k-- > 0;)
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  return 0;
}

// a + b (signs as given).
Exact exactAdd(const Exact& a, const Exact& b) {
  Exact r;
  if (a.Neg == b.Neg) {
    r.Neg = a.Neg;
    uint64_t carry = 0;
    for (size_t k = 0; k < std::max(a.D.size(), b.D.size()) || carry; ++k) {
      const uint64_t s = carry + (k < a.D.size() ? a.D[k] : 0) + (k < b.D.size() ? b.D[k] : 0);
      r.D.push_back(static_cast<uint32_t>(s));
      carry = s >> 32;
    }
  } else {
    const int c = compareMagnitude(a.D, b.D);
    if (c == 0) return r;
    const Exact& big = c > 0 ? a : b;
    const Exact& small = c > 0 ? b : a;
    r.Neg = big.Neg;
    int64_t borrow = 0;
    for (size_t k = 0; k < big.D.size(); ++k) {
      int64_t s = static_cast<int64_t>(big.D[k]) - borrow - (k < small.D.size() ? small.D[k] : 0);
      borrow = s < 0 ? 1 : 0;
      if (s < 0) s += int64_t(1) << 32;
      r.D.push_back(static_cast<uint32_t>(s));
    }
  }
  while (!r.D.empty() && r.D.back() == 0) r.D.pop_back();
  return r;
}

Exact exactSub(const Exact& a, Exact b) {
  b.Neg = !b.Neg;
  return exactAdd(a, b);
}

Exact exactMul(const Exact& a, const Exact& b) {
  Exact r;
  if (a.D.empty() || b.D.empty()) return r;
  r.Neg = a.Neg != b.Neg;
  r.D.assign(a.D.size() + b.D.size(), 0);
  for (size_t i = 0; i < a.D.size(); ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < b.D.size(); ++j) {
      const uint64_t s = static_cast<uint64_t>(a.D[i]) * b.D[j] + r.D[i + j] + carry;
      r.D[i + j] = static_cast<uint32_t>(s);
      carry = s >> 32;
    }
    for (size_t k = i + b.D.size(); carry; ++k) {
      const uint64_t s = static_cast<uint64_t>(r.D[k]) + carry;
      r.D[k] = static_cast<uint32_t>(s);
      carry = s >> 32;
    }
  }
  while (!r.D.empty() && r.D.back() == 0) r.D.pop_back();
  return r;
}

// The side of the line from a to b that p lies on, exactly: 1 left, -1
// right, 0 on it.
int exactSide(const TGIS_Point& a, const TGIS_Point& b, const TGIS_Point& p) {
  {
    // Mostly the doubles tell, by more than their rounding can err (no
    // overflow, nothing near the bottom of their range).
    const double l = (b.X - a.X) * (p.Y - a.Y), r = (b.Y - a.Y) * (p.X - a.X);
    const double det = l - r, err = 3.3306690738754716e-16 * (std::fabs(l) + std::fabs(r));
    if (std::isfinite(err) && err > 1e-280 && std::fabs(det) > err) return det > 0 ? 1 : -1;
  }
  int unit = std::numeric_limits<int>::max();
  for (double v : {a.X, a.Y, b.X, b.Y, p.X, p.Y})
    if (v != 0) unit = std::min(unit, lastBit(v));
  if (unit == std::numeric_limits<int>::max()) return 0;
  const Exact ax = exactOf(a.X, unit), ay = exactOf(a.Y, unit);
  const Exact l = exactMul(exactSub(exactOf(b.X, unit), ax), exactSub(exactOf(p.Y, unit), ay));
  const Exact r = exactMul(exactSub(exactOf(b.Y, unit), ay), exactSub(exactOf(p.X, unit), ax));
  const Exact d = exactSub(l, r);
  return d.D.empty() ? 0 : d.Neg ? -1 : 1;
}

// Doubles in their order as whole numbers (-0 as 0), and back.
int64_t orderOf(double v) {
  int64_t bits;
  std::memcpy(&bits, &v, 8);
  return bits < 0 ? -(bits & std::numeric_limits<int64_t>::max()) : bits;
}
double ofOrder(int64_t k) {
  const int64_t bits = k < 0 ? (-k) | std::numeric_limits<int64_t>::min() : k;
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

// Where the line through a and b meets the side of the box at `at` (x = at
// when onX, else y = at) between lo and hi: the double next to the exact
// meeting point (on it when one is). None when the line passes the side
// by.
bool meetSide(const TGIS_Point& a, const TGIS_Point& b, double at, bool onX, double lo, double hi,
              TGIS_Point& m) {
  const auto point = [&](double v) { return onX ? TGIS_Point{at, v} : TGIS_Point{v, at}; };
  const int s0 = exactSide(a, b, point(lo)), s1 = exactSide(a, b, point(hi));
  if (s0 == 0 || s1 == 0) {
    m = point(s0 == 0 ? lo : hi);
    return true;
  }
  if (s0 == s1) return false;
  int64_t k0 = orderOf(lo), k1 = orderOf(hi);
  // (The span of the orders, from below 0 to above, may pass int64's.)
  while (static_cast<uint64_t>(k1) - static_cast<uint64_t>(k0) > 1) {
    const int64_t mid =
        static_cast<int64_t>(static_cast<uint64_t>(k0) + (static_cast<uint64_t>(k1) - static_cast<uint64_t>(k0)) / 2);
    const int s = exactSide(a, b, point(ofOrder(mid)));
    if (s == 0) {
      k0 = k1 = mid;
      break;
    }
    (s == s0 ? k0 : k1) = mid;
  }
  m = point(ofOrder(k0));
  return true;
}

// The splitter's parts as the runs that come near the shape: a segment
// leaving the shape's box grown by the shape's size on every side is cut
// where it leaves, and what lies wholly beyond it is left out (false:
// nothing was, and runs holds the parts as they are). What lies outside
// the shape cuts nothing, and a far part (a stray vertex at 1e300, or a
// line reaching a million times the shape's size away) would otherwise set
// the tolerance and the snap, and merge the shape's nodes closer than
// those. The cut is worked out exactly from the segment's ends however far
// they lie, and rounded to the doubles at the box's side: a line that
// misses the box leaves nothing, and what is left lies on the line to the
// doubles' step there.
bool nearRuns(const TGIS_Shape& splitter, const TGIS_Extent& region, std::vector<std::vector<TGIS_Point>>& runs) {
  const double size = std::max(region.XMax - region.XMin, region.YMax - region.YMin);
  const double x0 = region.XMin - size, x1 = region.XMax + size;
  const double y0 = region.YMin - size, y1 = region.YMax + size;
  const auto near = [&](const TGIS_Point& q) { return q.X >= x0 && q.X <= x1 && q.Y >= y0 && q.Y <= y1; };
  bool trimmed = false;
  for (int32_t part = 0; part < splitter.GetNumParts(); ++part) {
    std::vector<TGIS_Point> pts = finitePoints(splitter, part);
    if (!(size > 0) || !std::isfinite(x1 - x0) || !std::isfinite(y1 - y0) ||
        std::all_of(pts.begin(), pts.end(), near)) {
      runs.push_back(std::move(pts));
      continue;
    }
    trimmed = true;
    std::vector<TGIS_Point> run;
    const auto close = [&] {
      if (run.size() > 1) runs.push_back(std::move(run));
      run.clear();
    };
    for (size_t k = 1; k < pts.size(); ++k) {
      const TGIS_Point a = pts[k - 1], b = pts[k];
      const bool inA = near(a), inB = near(b);
      TGIS_Point from = a, to = b;
      if (!inA || !inB) {
        // The line's meetings with the box's sides that lie on the
        // segment, in order from a to b along the axis it runs most along.
        const bool alongX = std::fabs(b.X / 2 - a.X / 2) >= std::fabs(b.Y / 2 - a.Y / 2);
        const auto along = [&](const TGIS_Point& q) { return alongX ? q.X : q.Y; };
        const bool up = along(b) > along(a);
        const double lo = std::min(along(a), along(b)), hi = std::max(along(a), along(b));
        TGIS_Point meets[4];
        int n = 0;
        TGIS_Point m;
        if (meetSide(a, b, x0, true, y0, y1, m)) meets[n++] = m;
        if (meetSide(a, b, x1, true, y0, y1, m)) meets[n++] = m;
        if (meetSide(a, b, y0, false, x0, x1, m)) meets[n++] = m;
        if (meetSide(a, b, y1, false, x0, x1, m)) meets[n++] = m;
        int w = 0;
        for (int i = 0; i < n; ++i)
          if (along(meets[i]) >= lo && along(meets[i]) <= hi) meets[w++] = meets[i];
        for (int i = 1; i < w; ++i)
          for (int j = i; j > 0 && (up ? along(meets[j]) < along(meets[j - 1]) : along(meets[j]) > along(meets[j - 1])); --j)
            std::swap(meets[j], meets[j - 1]);
        if (!inA) {
          if (w == 0) {
            close();
            continue;
          }
          from = meets[0];
        }
        if (!inB) {
          if (w == 0) {
            close();
            continue;
          }
          to = meets[w - 1];
        }
        // Only touching the box's corner, far beyond the shape.
        if (from.X == to.X && from.Y == to.Y && (!inA || !inB)) {
          close();
          continue;
        }
      }
      if (!inA) close();
      if (run.empty()) run.push_back(from);
      run.push_back(to);
      if (!inB) close();
    }
    close();
  }
  return trimmed;
}

// Even-odd test against every ring of a shape.
bool insideShape(const TGIS_Shape& s, const TGIS_Point& p) {
  bool in = false;
  for (int32_t r = 0; r < s.GetNumParts(); ++r) {
    const int32_t n = s.GetPartSize(r);
    for (int32_t k = 0, l = n - 1; k < n; l = k++) {
      const TGIS_Point a = s.GetPoint(r, k), b = s.GetPoint(r, l);
      if ((a.Y > p.Y) != (b.Y > p.Y) && p.X < a.X + (b.X - a.X) * (p.Y - a.Y) / (b.Y - a.Y)) in = !in;
    }
  }
  return in;
}

// The even-odd test of a shape prepared for many points: its edges filed
// in a grid of cells, and for each row the crossings of its middle line
// counted from every column to the right. A point's path out runs
// straight to its row's middle line within its cell, then along that line:
// the cell's own edges and the row's count to the right of the cell give
// its parity. Each point costs the edges of its cell instead of every edge
// of the shape. A path through a vertex or along an edge (pieces lying
// symmetric to the shape's vertices put their points on such paths) goes
// first along the point's own level to a place in the cell away from every
// vertex and crossing there, then the same way; only a point on an edge
// itself is left to the plain test.
class PreparedInside {
 public:
  explicit PreparedInside(const TGIS_Shape& s) : shape_(&s) {
    for (int32_t r = 0; r < s.GetNumParts(); ++r) {
      const int32_t n = s.GetPartSize(r);
      if (n < 2) continue;
      TGIS_Point prev = s.GetPoint(r, n - 1);
      for (int32_t k = 0; k < n; ++k) {
        const TGIS_Point q = s.GetPoint(r, k);
        if (prev.X != q.X || prev.Y != q.Y) edges_.push_back({prev, q});
        prev = q;
      }
    }
    prepare();
  }
  // The same over one ring of points (kept by the caller).
  explicit PreparedInside(const std::vector<TGIS_Point>& ring) : ring_(&ring) {
    const size_t n = ring.size();
    if (n >= 2)
      for (size_t k = 0, l = n - 1; k < n; l = k++)
        if (ring[l].X != ring[k].X || ring[l].Y != ring[k].Y) edges_.push_back({ring[l], ring[k]});
    prepare();
  }

  bool operator()(const TGIS_Point& p) const {
    if (start_.empty() || !(p.X >= x0_) || !(p.Y >= y0_) || col(p.X) != colUnclamped(p.X) ||
        row(p.Y) != rowUnclamped(p.Y))
      return start_.empty() ? plain(p) : false;  // off the grid: outside every edge
    const int64_t r = row(p.Y), c = col(p.X);
    const double ym = middle(r);
    bool in = c + 1 < nx_ && right_[size_t(r * nx_ + c + 1)];
    const double ylo = std::min(p.Y, ym), yhi = std::max(p.Y, ym);
    for (int32_t i = start_[size_t(r * nx_ + c)]; i < start_[size_t(r * nx_ + c) + 1]; ++i) {
      const Edge& e = edges_[size_t(items_[size_t(i)])];
      // Along the middle line, within this column, right of the point.
      if ((e.a.Y > ym) != (e.b.Y > ym)) {
        const double x = xAt(e, ym);
        if (x == p.X) return sideways(p, r, c);
        if (col(x) == c && x > p.X) in = !in;
      }
      // The straight way from the point to the middle line.
      if (e.a.X == p.X || e.b.X == p.X) return sideways(p, r, c);
      if ((e.a.X > p.X) != (e.b.X > p.X)) {
        const double y = yAt(e, p.X);
        if (y == ylo || y == yhi) return sideways(p, r, c);
        if (y > ylo && y < yhi) in = !in;
      }
    }
    return in;
  }

 private:
  struct Edge {
    TGIS_Point a, b;
  };

  // The plain test over every edge.
  bool plain(const TGIS_Point& p) const {
    if (shape_) return insideShape(*shape_, p);
    const std::vector<TGIS_Point>& r = *ring_;
    bool in = false;
    for (size_t k = 0, l = r.size() - 1; k < r.size(); l = k++) {
      const TGIS_Point& a = r[k];
      const TGIS_Point& b = r[l];
      if ((a.Y > p.Y) != (b.Y > p.Y) && p.X < a.X + (b.X - a.X) * (p.Y - a.Y) / (b.Y - a.Y)) in = !in;
    }
    return in;
  }

  void prepare() {
    if (edges_.empty()) return;
    double x0 = edges_[0].a.X, y0 = edges_[0].a.Y, x1 = x0, y1 = y0;
    for (const Edge& e : edges_)
      for (const TGIS_Point& p : {e.a, e.b}) {
        x0 = std::min(x0, p.X);
        x1 = std::max(x1, p.X);
        y0 = std::min(y0, p.Y);
        y1 = std::max(y1, p.Y);
      }
    const double w = x1 - x0, h = y1 - y0;
    const double cellsWanted = 2.0 * double(edges_.size());
    double cell = std::sqrt(w * h / cellsWanted);
    // A flat shape: cells along its long side.
    if (!(cell > 0) || !std::isfinite(cell)) cell = std::max(w, h) / cellsWanted;
    if (!(cell > 0) || !std::isfinite(cell)) return;  // a single spot: the plain test
    cell = std::max({cell, w / MAX_SIDE, h / MAX_SIDE});
    x0_ = x0;
    y0_ = y0;
    cell_ = cell;
    nx_ = std::clamp<int64_t>(int64_t(w / cell) + 1, 1, MAX_SIDE);
    ny_ = std::clamp<int64_t>(int64_t(h / cell) + 1, 1, MAX_SIDE);
    // Edges by cell (with a margin, so that an edge near a cell's side is
    // filed in both), and the middle lines' crossings by column.
    start_.assign(size_t(nx_ * ny_) + 1, 0);
    std::vector<std::pair<int32_t, int32_t>> filed;
    right_.assign(size_t(nx_ * ny_) + 1, 0);
    const double m = cell * 1e-6;
    for (size_t k = 0; k < edges_.size(); ++k) {
      const Edge& e = edges_[k];
      const int64_t r0 = row(std::min(e.a.Y, e.b.Y) - m), r1 = row(std::max(e.a.Y, e.b.Y) + m);
      for (int64_t r = r0; r <= r1; ++r) {
        // The edge's stretch within the row's band.
        double xa = std::min(e.a.X, e.b.X), xb = std::max(e.a.X, e.b.X);
        if (e.a.Y != e.b.Y && r0 != r1) {
          const double ya = std::max(std::min(e.a.Y, e.b.Y), y0_ + double(r) * cell_ - m);
          const double yb = std::min(std::max(e.a.Y, e.b.Y), y0_ + double(r + 1) * cell_ + m);
          const double u = xAt(e, ya), v = xAt(e, yb);
          xa = std::max(std::min(u, v), xa);
          xb = std::min(std::max(u, v), xb);
        }
        for (int64_t c = col(xa - m), c1 = col(xb + m); c <= c1; ++c) {
          filed.push_back({int32_t(r * nx_ + c), int32_t(k)});
          ++start_[size_t(r * nx_ + c) + 1];
        }
        const double ym = middle(r);
        if ((e.a.Y > ym) != (e.b.Y > ym)) right_[size_t(r * nx_ + col(xAt(e, ym)))] ^= 1;
      }
    }
    for (size_t c = 0; c + 1 < start_.size(); ++c) start_[c + 1] += start_[c];
    items_.resize(filed.size());
    std::vector<int32_t> fill(start_.begin(), start_.end() - 1);
    for (const auto& [c, k] : filed) items_[size_t(fill[size_t(c)]++)] = k;
    // From each column to the end of its row.
    for (int64_t r = 0; r < ny_; ++r)
      for (int64_t c = nx_ - 1; c > 0; --c) right_[size_t(r * nx_ + c - 1)] ^= right_[size_t(r * nx_ + c)];
  }

  static constexpr int64_t MAX_SIDE = 4096;

  static double xAt(const Edge& e, double y) { return e.a.X + (e.b.X - e.a.X) * (y - e.a.Y) / (e.b.Y - e.a.Y); }
  static double yAt(const Edge& e, double x) { return e.a.Y + (e.b.Y - e.a.Y) * (x - e.a.X) / (e.b.X - e.a.X); }

  // The parity of a point in cell (r, c) whose straight way to the middle
  // line meets a vertex or a crossing: its path runs first along its own
  // level (a vertex on that level counting as below it, as in the plain
  // test) to x, the middle of the widest gap in the cell's column between
  // the vertices, the crossings of the point's level and of the middle
  // line; then straight to the middle line and along it. Only a point on
  // an edge (or a level crossing rounded onto the path) gets the plain test.
  bool sideways(const TGIS_Point& p, int64_t r, int64_t c) const {
    const int32_t from = start_[size_t(r * nx_ + c)], to = start_[size_t(r * nx_ + c) + 1];
    const double ym = middle(r);
    const double left = x0_ + double(c) * cell_, right = x0_ + double(c + 1) * cell_;
    std::vector<double> xs{p.X};
    auto keep = [&](double x) {
      if (x > left && x < right && col(x) == c) xs.push_back(x);
    };
    for (int32_t i = from; i < to; ++i) {
      const Edge& e = edges_[size_t(items_[size_t(i)])];
      keep(e.a.X);
      keep(e.b.X);
      if ((e.a.Y > ym) != (e.b.Y > ym)) keep(xAt(e, ym));
      if ((e.a.Y > p.Y) != (e.b.Y > p.Y)) keep(xAt(e, p.Y));
    }
    std::sort(xs.begin(), xs.end());
    double x = p.X, gap = -1;
    // The column's own ends bound the gaps (x stays in column c).
    const double lo = std::max(left, x0_), hi = right;
    auto consider = [&](double a, double b) {
      if (b - a > gap && col((a + b) / 2) == c) {
        gap = b - a;
        x = a / 2 + b / 2;
      }
    };
    consider(lo, xs.front());
    for (size_t k = 1; k < xs.size(); ++k) consider(xs[k - 1], xs[k]);
    consider(xs.back(), hi);
    if (!(gap > 0) || x == p.X) return plain(p);
    bool in = c + 1 < nx_ && right_[size_t(r * nx_ + c + 1)];
    const double ylo = std::min(p.Y, ym), yhi = std::max(p.Y, ym);
    const double xlo = std::min(p.X, x), xhi = std::max(p.X, x);
    for (int32_t i = from; i < to; ++i) {
      const Edge& e = edges_[size_t(items_[size_t(i)])];
      // Along the middle line, within this column, right of x.
      if ((e.a.Y > ym) != (e.b.Y > ym)) {
        const double xc = xAt(e, ym);
        if (xc == x) return plain(p);
        if (col(xc) == c && xc > x) in = !in;
      }
      // Along the point's level, from the point to x.
      if ((e.a.Y > p.Y) != (e.b.Y > p.Y)) {
        const double xc = xAt(e, p.Y);
        if (xc == p.X || xc == x) return plain(p);
        if (xc > xlo && xc < xhi) in = !in;
      }
      // Straight from there to the middle line (no vertex lies at x).
      if (e.a.X == x || e.b.X == x) return plain(p);
      if ((e.a.X > x) != (e.b.X > x)) {
        const double y = yAt(e, x);
        if (y == ylo || y == yhi) return plain(p);
        if (y > ylo && y < yhi) in = !in;
      }
    }
    return in;
  }
  double middle(int64_t r) const { return y0_ + (double(r) + 0.5) * cell_; }
  int64_t colUnclamped(double x) const { return int64_t(std::floor((x - x0_) / cell_)); }
  int64_t rowUnclamped(double y) const { return int64_t(std::floor((y - y0_) / cell_)); }
  int64_t col(double x) const { return std::clamp<int64_t>(colUnclamped(x), 0, nx_ - 1); }
  int64_t row(double y) const { return std::clamp<int64_t>(rowUnclamped(y), 0, ny_ - 1); }

  const TGIS_Shape* shape_ = nullptr;
  const std::vector<TGIS_Point>* ring_ = nullptr;
  std::vector<Edge> edges_;
  double x0_ = 0, y0_ = 0, cell_ = 1;
  int64_t nx_ = 1, ny_ = 1;
  std::vector<int32_t> start_, items_;
  std::vector<uint8_t> right_;
};
// The snap of a split is at least this many units of the last place of
// its largest coordinate.
constexpr double RESOLVED_ULPS = 16;
// The linework of a cut: the region's rings and the splitter's parts,
// noded into one planar graph (every crossing, touch and overlap becomes a
// node shared by all lines through it). Its faces are the pieces.
// The most pairs of segments the sweep along y lists (8 bytes each).
constexpr uint64_t kMostListedPairs = uint64_t(1) << 23;

class CutGraph {
 public:
  explicit CutGraph(double tol) : tol_(tol) {}

  void addLine(const std::vector<TGIS_Point>& pts, bool closed) {
    const size_t n = pts.size();
    for (size_t i = 0; i + 1 < n + (closed ? 1 : 0); ++i) {
      const TGIS_Point& a = pts[i];
      const TGIS_Point& b = pts[(i + 1) % n];
      if (a.X == b.X && a.Y == b.Y) continue;
      segs_.push_back({a, b});
    }
  }

  // Nodes every segment against every other and builds the edges, then
  // takes away what bounds no face: loose ends and bridges (an edge with
  // the same face on both sides).
  void build() {
    std::vector<std::vector<TGIS_Point>> cuts(segs_.size());
    for (size_t i = 0; i < segs_.size(); ++i) cuts[i] = {segs_[i].a, segs_[i].b};
    std::vector<size_t> order(segs_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto minX = [&](size_t i) { return std::min(segs_[i].a.X, segs_[i].b.X); };
    auto maxX = [&](size_t i) { return std::max(segs_[i].a.X, segs_[i].b.X); };
    auto minY = [&](size_t i) { return std::min(segs_[i].a.Y, segs_[i].b.Y); };
    auto maxY = [&](size_t i) { return std::max(segs_[i].a.Y, segs_[i].b.Y); };
    std::sort(order.begin(), order.end(), [&](size_t l, size_t r) { return minX(l) < minX(r); });
    // The pairs whose boxes meet (within the tolerance) are met by a sweep
    // along one axis: along x unless the segments' spans overlap far less
    // along y (teeth lying along x, cut across), where a sweep along x
    // would test every tooth against every other. Counted first, each in
    // n log n. The pairs are met in the same order either way: by their
    // places along x.
    std::vector<size_t> byY(order);
    std::sort(byY.begin(), byY.end(), [&](size_t l, size_t r) { return minY(l) < minY(r); });
    auto overlaps = [&](const std::vector<size_t>& sorted, auto lo, auto hi) {
      std::vector<double> starts(sorted.size());
      for (size_t k = 0; k < sorted.size(); ++k) starts[k] = lo(sorted[k]);
      uint64_t count = 0;
      for (size_t k = 0; k < sorted.size(); ++k)
        count += uint64_t(std::upper_bound(starts.begin() + std::ptrdiff_t(k) + 1, starts.end(),
                                           hi(sorted[k]) + tol_) -
                          (starts.begin() + std::ptrdiff_t(k) + 1));
      return count;
    };
    // The sweep along y lists its pairs before testing them: where even
    // that list would be large (spans long along both axes), the sweep
    // along x tests them as it goes, with no list.
    const uint64_t alongY = overlaps(byY, minY, maxY);
    if (alongY * 4 >= overlaps(order, minX, maxX) || alongY > kMostListedPairs) {
      for (size_t oi = 0; oi < order.size(); ++oi) {
        const size_t i = order[oi];
        for (size_t oj = oi + 1; oj < order.size() && minX(order[oj]) <= maxX(i) + tol_; ++oj) {
          const size_t j = order[oj];
          if (minY(j) > maxY(i) + tol_ || minY(i) > maxY(j) + tol_) continue;
          intersect(i, j, cuts);
        }
      }
    } else {
      std::vector<uint32_t> place(order.size());
      for (size_t k = 0; k < order.size(); ++k) place[order[k]] = uint32_t(k);
      std::vector<std::pair<uint32_t, uint32_t>> pairs;
      for (size_t oi = 0; oi < byY.size(); ++oi) {
        const size_t i = byY[oi];
        for (size_t oj = oi + 1; oj < byY.size() && minY(byY[oj]) <= maxY(i) + tol_; ++oj) {
          const size_t j = byY[oj];
          if (minX(j) > maxX(i) + tol_ || minX(i) > maxX(j) + tol_) continue;
          pairs.emplace_back(std::min(place[i], place[j]), std::max(place[i], place[j]));
        }
      }
      std::sort(pairs.begin(), pairs.end());
      for (const auto& [pi, pj] : pairs) intersect(order[pi], order[pj], cuts);
    }
    // The lines' own vertices are nodes before any crossing worked out
    // near them, the region's first: a crossing within the snap of a
    // vertex goes to the vertex, never the vertex to the rounded crossing.
    std::vector<std::pair<int, int>> ends(segs_.size());
    for (size_t i = 0; i < segs_.size(); ++i) ends[i] = {node(segs_[i].a), node(segs_[i].b)};
    for (size_t i = 0; i < segs_.size(); ++i) {
      const TGIS_Point a = segs_[i].a, b = segs_[i].b;
      const double dx = b.X - a.X, dy = b.Y - a.Y;
      auto& c = cuts[i];
      std::sort(c.begin(), c.end(), [&](const TGIS_Point& l, const TGIS_Point& r) {
        return (l.X - a.X) * dx + (l.Y - a.Y) * dy < (r.X - a.X) * dx + (r.Y - a.Y) * dy;
      });
      int prev = -1;
      for (const TGIS_Point& q : c) {
        const int id = q.X == a.X && q.Y == a.Y   ? ends[i].first
                       : q.X == b.X && q.Y == b.Y ? ends[i].second
                                                  : node(q);
        if (prev >= 0 && prev != id) addEdge(prev, id);
        prev = id;
      }
    }
    adj_.assign(nodes_.size(), {});
    for (size_t h = 0; h < 2 * edges_.size(); ++h) adj_[size_t(from(h))].push_back(h);
    pos_.assign(2 * edges_.size(), 0);
    for (auto& a : adj_) {
      std::sort(a.begin(), a.end(), [&](size_t l, size_t r) { return angle(l) < angle(r); });
      for (size_t k = 0; k < a.size(); ++k) pos_[a[k]] = k;
    }
    alive_.assign(edges_.size(), true);
    for (;;) {
      dropLooseEnds();
      walkFaces();
      bool any = false;
      for (size_t e = 0; e < edges_.size(); ++e)
        if (alive_[e] && ring_[2 * e] == ring_[2 * e + 1]) {
          alive_[e] = false;
          any = true;
        }
      if (!any) break;
    }
  }

  // The faces inside the region (a point-in-region test), each as its
  // outer ring (counter-clockwise) and holes (clockwise).
  template <class Inside>
  std::vector<std::vector<std::vector<TGIS_Point>>> faces(Inside inside, double minArea) const {
    // Components, so that a ring is never taken for a hole of a face it bounds.
    std::vector<int> comp(nodes_.size());
    for (size_t k = 0; k < comp.size(); ++k) comp[k] = int(k);
    // Iterative, halving the paths as it goes: a ring of many vertices
    // never deepens the stack.
    auto find = [&](int k) {
      while (comp[size_t(k)] != k) {
        comp[size_t(k)] = comp[size_t(comp[size_t(k)])];
        k = comp[size_t(k)];
      }
      return k;
    };
    for (size_t e = 0; e < edges_.size(); ++e)
      if (alive_[e]) comp[size_t(find(edges_[e].first))] = find(edges_[e].second);
    // A walk that meets a node twice is cut there into simple loops: a face's
    // walk into its shell and the holes that touch it, the walk round a
    // component's outside into the outsides of its parts.
    struct Face {
      std::vector<int> shell;
      double area = 0;
      std::vector<std::vector<int>> holes;
      double holeArea = 0;
    };
    std::vector<Face> shells;
    std::vector<std::pair<std::vector<int>, double>> loose;
    for (const auto& walk : rings_) {
      std::vector<std::vector<int>> loops;
      std::vector<int> stack;
      std::map<int, size_t> at;
      for (int n : walk) {
        const auto seen = at.find(n);
        if (seen == at.end()) {
          at.emplace(n, stack.size());
          stack.push_back(n);
          continue;
        }
        const size_t i = seen->second;
        loops.emplace_back(stack.begin() + std::ptrdiff_t(i), stack.end());
        for (size_t k = i + 1; k < stack.size(); ++k) at.erase(stack[k]);
        stack.resize(i + 1);
      }
      loops.push_back(std::move(stack));
      if (signedArea(walk) > 0) {
        Face f;
        std::vector<std::vector<int>> holes;
        for (auto& l : loops) {
          if (l.size() < 3) continue;
          const double a = signedArea(l);
          if (a > f.area) {
            if (!f.shell.empty()) shells.push_back({std::move(f.shell), f.area, {}, 0});
            f.shell = std::move(l);
            f.area = a;
          } else if (a > 0) {
            shells.push_back({std::move(l), a, {}, 0});
          } else if (a < 0) {
            f.holeArea += a;
            f.holes.push_back(std::move(l));
          }
        }
        if (!f.shell.empty()) shells.push_back(std::move(f));
      } else {
        for (auto& l : loops)
          if (l.size() >= 3) {
            const double a = signedArea(l);
            if (a < 0) loose.emplace_back(std::move(l), a);
          }
      }
    }
    // Each loose hole goes into the smallest shell of another component
    // round its first vertex (the first such shell of the list on a tie).
    // The shells round a point are found by their boxes filed in a grid
    // (those whose boxes span many cells are tried for every hole), and a
    // shell of many vertices is tested through a prepared index, built
    // when first needed.
    const ShellGrid grid(*this, shells);
    std::vector<std::vector<TGIS_Point>> shellPoints(shells.size());
    std::vector<std::unique_ptr<PreparedInside>> prepared(shells.size());
    auto inShell = [&](size_t k, const TGIS_Point& p) {
      const std::vector<int>& ring = shells[k].shell;
      if (ring.size() < PREPARED_SHELL_VERTICES) return inRing(ring, p);
      if (!prepared[k]) {
        shellPoints[k] = points(ring);
        prepared[k] = std::make_unique<PreparedInside>(shellPoints[k]);
      }
      return (*prepared[k])(p);
    };
    std::vector<int32_t> around;
    for (auto& [hole, a] : loose) {
      const int c = find(hole[0]);
      const TGIS_Point p = nodes_[size_t(hole[0])];
      Face* best = nullptr;
      grid.around(p, around);
      for (int32_t k : around) {
        Face& f = shells[size_t(k)];
        if (find(f.shell[0]) != c && (!best || f.area < best->area) && inShell(size_t(k), p)) best = &f;
      }
      if (best) {
        best->holeArea += a;
        best->holes.push_back(std::move(hole));
      }
    }
    std::vector<std::vector<std::vector<TGIS_Point>>> out;
    for (const Face& f : shells) {
      if (f.area + f.holeArea <= minArea) continue;
      std::vector<std::vector<TGIS_Point>> face{points(f.shell)};
      for (const auto& h : f.holes) face.push_back(points(h));
      if (!inside(innerPoint(face))) continue;
      out.push_back(std::move(face));
    }
    return out;
  }

 private:
  struct Seg {
    TGIS_Point a, b;
  };

  // Shells of fewer vertices are tested edge by edge.
  static constexpr size_t PREPARED_SHELL_VERTICES = 64;
  // A shell whose box spans more cells is tried for every point.
  static constexpr int64_t MOST_SHELL_CELLS = 64;

  // The boxes of shells filed in a grid of about as many cells: the shells
  // whose boxes may hold a point, in the order of the list.
  class ShellGrid {
   public:
    template <class Face>
    ShellGrid(const CutGraph& g, const std::vector<Face>& shells) {
      std::vector<TGIS_Extent> boxes;
      boxes.reserve(shells.size());
      for (const Face& f : shells) {
        TGIS_Extent b{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        for (int n : f.shell) {
          const TGIS_Point& q = g.nodes_[size_t(n)];
          b.XMin = std::min(b.XMin, q.X);
          b.YMin = std::min(b.YMin, q.Y);
          b.XMax = std::max(b.XMax, q.X);
          b.YMax = std::max(b.YMax, q.Y);
        }
        boxes.push_back(b);
      }
      if (boxes.empty()) return;
      TGIS_Extent all = boxes[0];
      for (const TGIS_Extent& b : boxes) {
        all.XMin = std::min(all.XMin, b.XMin);
        all.YMin = std::min(all.YMin, b.YMin);
        all.XMax = std::max(all.XMax, b.XMax);
        all.YMax = std::max(all.YMax, b.YMax);
      }
      const double w = all.XMax - all.XMin, h = all.YMax - all.YMin, n = double(boxes.size());
      double cell = std::sqrt(w * h / n);
      if (!(cell > 0) || !std::isfinite(cell)) cell = std::max(w, h) / n;
      if (!(cell > 0) || !std::isfinite(cell) || boxes.size() < 2) {
        for (size_t k = 0; k < boxes.size(); ++k) big_.push_back(int32_t(k));
        return;
      }
      cell = std::max({cell, w / 4096, h / 4096});
      x0_ = all.XMin;
      y0_ = all.YMin;
      x1_ = all.XMax;
      y1_ = all.YMax;
      cell_ = cell;
      nx_ = std::clamp<int64_t>(int64_t(w / cell) + 1, 1, 4096);
      ny_ = std::clamp<int64_t>(int64_t(h / cell) + 1, 1, 4096);
      start_.assign(size_t(nx_ * ny_) + 1, 0);
      std::vector<std::pair<int32_t, int32_t>> filed;
      for (size_t k = 0; k < boxes.size(); ++k) {
        const TGIS_Extent& b = boxes[k];
        const int64_t c0 = col(b.XMin), c1 = col(b.XMax), r0 = row(b.YMin), r1 = row(b.YMax);
        if ((c1 - c0 + 1) * (r1 - r0 + 1) > MOST_SHELL_CELLS) {
          big_.push_back(int32_t(k));
          continue;
        }
        for (int64_t r = r0; r <= r1; ++r)
          for (int64_t c = c0; c <= c1; ++c) {
            filed.push_back({int32_t(r * nx_ + c), int32_t(k)});
            ++start_[size_t(r * nx_ + c) + 1];
          }
      }
      for (size_t c = 0; c + 1 < start_.size(); ++c) start_[c + 1] += start_[c];
      items_.resize(filed.size());
      std::vector<int32_t> fill(start_.begin(), start_.end() - 1);
      for (const auto& [c, k] : filed) items_[size_t(fill[size_t(c)]++)] = k;
    }

    void around(const TGIS_Point& p, std::vector<int32_t>& out) const {
      out.assign(big_.begin(), big_.end());
      if (!start_.empty() && p.X >= x0_ && p.Y >= y0_ && p.X <= x1_ && p.Y <= y1_) {
        const int64_t c = col(p.X), r = row(p.Y);
        out.insert(out.end(), items_.begin() + start_[size_t(r * nx_ + c)],
                   items_.begin() + start_[size_t(r * nx_ + c) + 1]);
      }
      std::sort(out.begin(), out.end());
    }

   private:
    int64_t col(double x) const { return std::clamp<int64_t>(int64_t(std::floor((x - x0_) / cell_)), 0, nx_ - 1); }
    int64_t row(double y) const { return std::clamp<int64_t>(int64_t(std::floor((y - y0_) / cell_)), 0, ny_ - 1); }
    double x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0, cell_ = 1;
    int64_t nx_ = 1, ny_ = 1;
    std::vector<int32_t> start_, items_, big_;
  };

  static double orient(const TGIS_Point& a, const TGIS_Point& b, const TGIS_Point& p) {
    return (b.X - a.X) * (p.Y - a.Y) - (b.Y - a.Y) * (p.X - a.X);
  }

  void intersect(size_t i, size_t j, std::vector<std::vector<TGIS_Point>>& cuts) const {
    const Seg& s = segs_[i];
    const Seg& u = segs_[j];
    // Ends lying on the other segment (touches, overlaps).
    for (const TGIS_Point& p : {u.a, u.b})
      if (GisLine2Point(s.a, s.b, p) <= tol_) cuts[i].push_back(p);
    for (const TGIS_Point& p : {s.a, s.b})
      if (GisLine2Point(u.a, u.b, p) <= tol_) cuts[j].push_back(p);
    // A proper crossing. Its point lies on both segments: where the signs
    // of nearly collinear segments are only rounding, the point worked out
    // from them may lie anywhere along one of them, off the other; such a
    // pair touches or overlaps, and its nodes are the ends above.
    const double d1 = orient(s.a, s.b, u.a), d2 = orient(s.a, s.b, u.b);
    const double d3 = orient(u.a, u.b, s.a), d4 = orient(u.a, u.b, s.b);
    if (((d1 < 0 && d2 > 0) || (d1 > 0 && d2 < 0)) && ((d3 < 0 && d4 > 0) || (d3 > 0 && d4 < 0))) {
      const double f = d3 / (d3 - d4);
      const TGIS_Point p{s.a.X + (s.b.X - s.a.X) * f, s.a.Y + (s.b.Y - s.a.Y) * f};
      if (GisLine2Point(s.a, s.b, p) > tol_ || GisLine2Point(u.a, u.b, p) > tol_) return;
      cuts[i].push_back(p);
      cuts[j].push_back(p);
    }
  }

  // The node at a point: an existing one within the tolerance, else a new one.
  int node(const TGIS_Point& p) {
    const double cell = 2 * tol_;
    const auto cx = int64_t(std::floor(p.X / cell)), cy = int64_t(std::floor(p.Y / cell));
    for (int64_t x = cx - 1; x <= cx + 1; ++x)
      for (int64_t y = cy - 1; y <= cy + 1; ++y) {
        const auto it = grid_.find({x, y});
        if (it == grid_.end()) continue;
        for (int id : it->second)
          if (std::hypot(nodes_[size_t(id)].X - p.X, nodes_[size_t(id)].Y - p.Y) <= tol_) return id;
      }
    nodes_.push_back(p);
    const int id = int(nodes_.size() - 1);
    grid_[{cx, cy}].push_back(id);
    return id;
  }

  void addEdge(int a, int b) {
    if (seen_.insert({std::min(a, b), std::max(a, b)}).second) edges_.push_back({a, b});
  }

  int from(size_t h) const { return h % 2 ? edges_[h / 2].second : edges_[h / 2].first; }
  int to(size_t h) const { return from(h ^ 1); }
  double angle(size_t h) const {
    const TGIS_Point& a = nodes_[size_t(from(h))];
    const TGIS_Point& b = nodes_[size_t(to(h))];
    return std::atan2(b.Y - a.Y, b.X - a.X);
  }

  void dropLooseEnds() {
    std::vector<int> degree(nodes_.size(), 0);
    for (size_t e = 0; e < edges_.size(); ++e)
      if (alive_[e]) ++degree[size_t(edges_[e].first)], ++degree[size_t(edges_[e].second)];
    std::vector<int> queue;
    for (size_t k = 0; k < degree.size(); ++k)
      if (degree[k] == 1) queue.push_back(int(k));
    while (!queue.empty()) {
      const int n = queue.back();
      queue.pop_back();
      for (size_t h : adj_[size_t(n)])
        if (alive_[h / 2]) {
          alive_[h / 2] = false;
          --degree[size_t(n)];
          if (--degree[size_t(to(h))] == 1) queue.push_back(to(h));
        }
    }
  }

  // Each ring keeps its face on the left: from the end of an edge, the
  // next edge clockwise from the way back.
  void walkFaces() {
    ring_.assign(2 * edges_.size(), SIZE_MAX);
    rings_.clear();
    for (size_t h0 = 0; h0 < 2 * edges_.size(); ++h0) {
      if (!alive_[h0 / 2] || ring_[h0] != SIZE_MAX) continue;
      std::vector<int> ring;
      for (size_t h = h0; ring_[h] == SIZE_MAX;) {
        ring_[h] = rings_.size();
        ring.push_back(from(h));
        const auto& a = adj_[size_t(to(h))];
        size_t k = pos_[h ^ 1];
        do k = (k + a.size() - 1) % a.size();
        while (!alive_[a[k] / 2]);
        h = a[k];
      }
      rings_.push_back(std::move(ring));
    }
  }

  double signedArea(const std::vector<int>& r) const {
    const TGIS_Point o = nodes_[size_t(r[0])];
    double a = 0;
    for (size_t k = 0; k < r.size(); ++k) {
      const TGIS_Point& p = nodes_[size_t(r[k])];
      const TGIS_Point& q = nodes_[size_t(r[(k + 1) % r.size()])];
      a += (p.X - o.X) * (q.Y - o.Y) - (q.X - o.X) * (p.Y - o.Y);
    }
    return a / 2;
  }

  std::vector<TGIS_Point> points(const std::vector<int>& r) const {
    std::vector<TGIS_Point> out;
    for (int k : r) out.push_back(nodes_[size_t(k)]);
    return out;
  }

  bool inRing(const std::vector<int>& r, const TGIS_Point& p) const {
    bool in = false;
    for (size_t k = 0, l = r.size() - 1; k < r.size(); l = k++) {
      const TGIS_Point& a = nodes_[size_t(r[k])];
      const TGIS_Point& b = nodes_[size_t(r[l])];
      if ((a.Y > p.Y) != (b.Y > p.Y) && p.X < a.X + (b.X - a.X) * (p.Y - a.Y) / (b.Y - a.Y)) in = !in;
    }
    return in;
  }

  // A point well inside a face: on a level between two vertex levels (the
  // widest gap), the middle of the widest stretch inside.
  static TGIS_Point innerPoint(const std::vector<std::vector<TGIS_Point>>& face) {
    std::vector<double> ys;
    for (const auto& r : face)
      for (const TGIS_Point& p : r) ys.push_back(p.Y);
    std::sort(ys.begin(), ys.end());
    double y = ys.front(), gap = -1;
    for (size_t k = 1; k < ys.size(); ++k)
      if (ys[k] - ys[k - 1] > gap) {
        gap = ys[k] - ys[k - 1];
        y = (ys[k] + ys[k - 1]) / 2;
      }
    std::vector<double> xs;
    for (const auto& r : face)
      for (size_t k = 0, l = r.size() - 1; k < r.size(); l = k++)
        if ((r[k].Y > y) != (r[l].Y > y))
          xs.push_back(r[k].X + (r[l].X - r[k].X) * (y - r[k].Y) / (r[l].Y - r[k].Y));
    std::sort(xs.begin(), xs.end());
    TGIS_Point best{xs.empty() ? face[0][0].X : xs[0], y};
    double width = -1;
    for (size_t k = 0; k + 1 < xs.size(); k += 2)
      if (xs[k + 1] - xs[k] > width) {
        width = xs[k + 1] - xs[k];
        best.X = (xs[k] + xs[k + 1]) / 2;
      }
    return best;
  }

  double tol_;
  std::vector<Seg> segs_;
  std::vector<TGIS_Point> nodes_;
  std::map<std::pair<int64_t, int64_t>, std::vector<int>> grid_;
  std::set<std::pair<int, int>> seen_;
  std::vector<std::pair<int, int>> edges_;
  std::vector<std::vector<size_t>> adj_;
  std::vector<size_t> pos_;
  std::vector<bool> alive_;
  std::vector<size_t> ring_;
  std::vector<std::vector<int>> rings_;
};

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
  GisTopologyCheckFinite(splitter);
  // Parts of the splitter beyond the shape's reach are trimmed first, so
  // that they set neither the tolerance nor the snap.
  std::unique_ptr<TGIS_Shape> trimmed;
  {
    std::vector<std::vector<TGIS_Point>> runs;
    if (nearRuns(*splitter, shape->getProjectedExtent(), runs)) {
      trimmed = GisCreateShape(gisShapeTypeArc);
      for (const auto& run : runs) {
        trimmed->AddPart();
        for (const TGIS_Point& q : run) trimmed->AddPoint(q);
      }
      splitter = trimmed.get();
    }
  }
  // Nothing of the splitter comes near: it cuts nothing.
  const bool cutsNothing = splitter->GetNumParts() == 0;
  const TGIS_Shape* keepA = ShapeA;
  const TGIS_Shape* keepB = ShapeB;
  // The split's tolerance comes from its own operands (and a tolerance the
  // caller set), not from what earlier, larger shapes left on this
  // topology; the topology's own settings come back afterwards.
  struct Restore {
    TGIS_Topology& t;
    const TGIS_Shape *a, *b;
    T_Contour *ca, *cb;
    ToleranceState tolerance;
    ~Restore() {
      t.ShapeA = a;
      t.ShapeB = b;
      t.ContourA = ca;
      t.ContourB = cb;
      t.restoreTolerance(tolerance);
    }
  } restore{*this, keepA, keepB, ContourA, ContourB, toleranceState()};
  setTolerance(callerTolerance());
  ShapeA = shape;
  ShapeB = cutsNothing ? nullptr : splitter;
  computeTolerance();

  if (kind == gisShapeTypeArc) {
    if (shape->GetNumParts() == 0 || shape->GetPartSize(0) < 2) return out;
    auto ca = CreateArc(shape, false);
    auto cs = CreateArc(splitter, false);
    if (ca->VertexTotal() <= 1 || (!cutsNothing && cs->VertexTotal() <= 1)) return out;
    ContourA = ca.get();
    if (!cutsNothing) {
      ContourB = cs.get();
      fixCrossVertices();
    }
    auto fresh = [&]() {
      auto p = shape->CreateCopy();
      p->Lock(gisLockExtent);
      p->Reset();
      p->AddPart();
      return p;
    };
    // A piece is a stretch of some length: a node met again at the same
    // place (a splitter through the line's end, or along it) starts the
    // piece over instead of giving a piece of no length.
    auto hasLength = [](const TGIS_Shape& p) {
      const TGIS_Point first = p.GetPoint(0, 0);
      for (int32_t i = 1; i < p.GetPartSize(0); ++i)
        if (p.GetPoint(0, i).X != first.X || p.GetPoint(0, i).Y != first.Y) return true;
      return false;
    };
    for (const auto& part : ca->Parts) {
      auto piece = fresh();
      for (const T_Vertex* v : part->walk()) {
        piece->AddPoint(v->Origin);
        const bool last = v->chainEnd();
        if (v->Partner && !last && piece->GetNumPoints() > 1) {
          if (hasLength(*piece)) {
            piece->Unlock();
            out.push_back(std::move(piece));
          }
          piece = fresh();
          piece->AddPoint(v->Origin);
        }
      }
      if (piece->GetNumPoints() > 1 && hasLength(*piece)) {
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

  // The pieces: the faces of the region's rings and the splitter's parts
  // noded together, whatever way the parts were drawn and wherever they
  // cross each other. What bounds no face (a loose end, a cut that only
  // joins a hole to the border) cuts nothing.
  double span = 0;
  for (const TGIS_Shape* s : {region, splitter}) {
    if (s->GetNumParts() == 0) continue;
    const TGIS_Extent e = s->getProjectedExtent();
    span = std::max({span, std::fabs(e.XMin), std::fabs(e.XMax), std::fabs(e.YMin), std::fabs(e.YMax)});
  }
  // Nodes closer than the snap are one. It is a trillionth of the largest
  // coordinate (room for the rounding of crossings worked out along long
  // segments), but never more than a millionth of the shortest segment, so
  // that far from the origin (a trillionth of 1e12 is a unit) real vertices
  // stay apart; nor less than what doubles resolve there, with room for the
  // rounding of a crossing.
  double detail = HUGE_VAL;
  for (const TGIS_Shape* s : {region, splitter})
    for (int32_t r = 0; r < s->GetNumParts(); ++r) {
      const int32_t n = s->GetPartSize(r);
      for (int32_t k = 1; k < n + (s == region ? 1 : 0); ++k) {
        const double d = GisPoint2Point(s->GetPoint(r, k - 1), s->GetPoint(r, k % n));
        if (d > 0 && d < detail) detail = d;
      }
    }
  const double resolved = span * std::numeric_limits<double>::epsilon() * RESOLVED_ULPS;
  const double snap = std::max({VertexTolerance, resolved, std::min(span * 1e-12, detail * 1e-6),
                                std::numeric_limits<double>::min()});
  const auto addRings = [&](CutGraph& g) {
    for (int32_t r = 0; r < region->GetNumParts(); ++r) {
      auto pts = finitePoints(*region, r);
      if (pts.size() > 1 && GisIsSamePoint(pts.front(), pts.back())) pts.pop_back();
      if (pts.size() >= 3) g.addLine(pts, true);
    }
  };
  CutGraph graph(snap);
  addRings(graph);
  for (int32_t p = 0; p < splitter->GetNumParts(); ++p) graph.addLine(finitePoints(*splitter, p), false);
  graph.build();
  const PreparedInside prepared(*region);
  const auto inside = [&](const TGIS_Point& q) { return prepared(q); };
  const auto faces = graph.faces(inside, Tolerance);
  // Nothing parted the region when its rings alone make as many faces (a
  // region of several parts has a face a part).
  size_t uncut = 1;
  if (faces.size() > 1) {
    CutGraph rings(snap);
    addRings(rings);
    rings.build();
    uncut = rings.faces(inside, Tolerance).size();
  }
  std::vector<std::unique_ptr<TGIS_Shape>> polys;
  if (faces.size() <= uncut) {
    // Nothing parted the region: it stays as it is.
    polys.push_back(region->CreateCopy());
  } else {
    // Each piece is a copy of the region emptied of its rings: the copies
    // are made from one such empty copy, so that the region's vertices are
    // not copied once a piece.
    auto blank = region->CreateCopy();
    blank->Lock(gisLockExtent);
    blank->Reset();
    blank->Unlock();
    for (const auto& face : faces) {
      auto piece = blank->CreateCopy();
      auto* poly = static_cast<TGIS_ShapePolygon*>(piece.get());
      piece->Lock(gisLockExtent);
      piece->Reset();
      // Outer rings clockwise, holes counter-clockwise.
      for (const auto& ring : face) {
        piece->AddPart();
        for (size_t k = ring.size(); k-- > 0;) poly->AddPointUnconditional(ring[k]);
      }
      piece->Unlock();
      polys.push_back(std::move(piece));
    }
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
