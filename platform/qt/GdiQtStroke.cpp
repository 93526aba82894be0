#include "platform/qt/GdiQtStroke.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <utility>
#include <vector>

namespace gdi {

namespace {

// Line walk in 26.6 fixed point for positions and 16.16 for slopes, as the
// painter's cosmetic pen does it.
enum Caps { NoCaps = 0, CapBegin = 1, CapEnd = 2 };
enum Dir {
  NoDir = 0, TopToBottom = 1, BottomToTop = 2, LeftToRight = 4, RightToLeft = 8,
  VerticalMask = 3, HorizontalMask = 12
};

inline int toF26Dot6(double v) { return int(v * 64.); }

inline int fixedDiv(int x, int y) {
  if (std::abs(x) > 0x7fff) return int(int64_t(x) * (1 << 16) / y);
  return x * (1 << 16) / y;
}

inline int swapCaps(int caps) { return ((caps & 1) << 1) | ((caps & 2) >> 1); }

inline void capAdjust(int caps, int& a1, int& a2, int& b, int binc) {
  if (caps & CapBegin) {
    a1 -= 32;
    b -= binc >> 1;
  }
  if (caps & CapEnd) a2 += 32;
}

struct Pixel {
  int x = INT_MIN, y = INT_MIN;
};

// The smallest and largest x and y of a ring (at least one point).
struct Box {
  int minX, minY, maxX, maxY;
};

Box boxOf(const Point* pts, size_t count) {
  Box b{pts[0].X, pts[0].Y, pts[0].X, pts[0].Y};
  for (size_t i = 1; i < count; ++i) {
    b.minX = std::min(b.minX, pts[i].X);
    b.maxX = std::max(b.maxX, pts[i].X);
    b.minY = std::min(b.minY, pts[i].Y);
    b.maxY = std::max(b.maxY, pts[i].Y);
  }
  return b;
}

// The walk steps a pixel at a time along its major axis (the one the
// segment covers more of) while the other follows by the slope. Vertical
// when y is the major axis; the same walk then serves both.
template <bool Vertical>
struct Axis {
  static constexpr int Forward = Vertical ? TopToBottom : LeftToRight;
  static constexpr int Backward = Vertical ? BottomToTop : RightToLeft;
  static constexpr int Mask = Vertical ? VerticalMask : HorizontalMask;
  static Pixel at(int major, int minor) {
    if constexpr (Vertical) return {minor, major};
    else return {major, minor};
  }
  static int& major(Pixel& p) { return Vertical ? p.y : p.x; }
  static int& minor(Pixel& p) { return Vertical ? p.x : p.y; }
};

struct Stroker {
  const StrokeTarget& t;
  uint32_t colour;
  double xmin, xmax, ymin, ymax;
  Pixel lastPixel;
  int lastDir = NoDir;
  bool lastAxisAligned = false;

  Stroker(const StrokeTarget& target, uint32_t c)
      : t(target), colour(c), xmin(-1), xmax(target.Width + 1), ymin(-1),
        ymax(target.Height + 1) {}

  bool clipPixels = true;  // false when every pixel lies inside the clip

  void plot(int x, int y) {
    if (clipPixels &&
        (x < t.Clip.Left || x >= t.Clip.Right || y < t.Clip.Top || y >= t.Clip.Bottom))
      return;
    t.Bits[t.Stride * y + x] = colour;
  }

  // Cuts the segment to the picture grown by a pixel; true when nothing of
  // it is left.
  bool clipLine(double& x1, double& y1, double& x2, double& y2) {
    return cutAxis(x1, y1, x2, y2, xmin, xmax) || cutAxis(y1, x1, y2, x2, ymin, ymax);
  }

  // Cuts the segment to lo..hi along one axis (a), moving the other (b)
  // with it; true when nothing of it is left. An end cut off leaves no
  // last pixel to join.
  bool cutAxis(double& a1, double& b1, double& a2, double& b2, double lo, double hi) {
    if (a1 < lo) {
      if (a2 <= lo) goto clipped;
      b1 += (b2 - b1) / (a2 - a1) * (lo - a1);
      a1 = lo;
    } else if (a1 > hi) {
      if (a2 >= hi) goto clipped;
      b1 += (b2 - b1) / (a2 - a1) * (hi - a1);
      a1 = hi;
    }
    if (a2 < lo) {
      lastPixel.x = INT_MIN;
      b2 += (b2 - b1) / (a2 - a1) * (lo - a2);
      a2 = lo;
    } else if (a2 > hi) {
      lastPixel.x = INT_MIN;
      b2 += (b2 - b1) / (a2 - a1) * (hi - a2);
      a2 = hi;
    }
    return false;
  clipped:
    lastPixel.x = INT_MIN;
    return true;
  }

  // The last pixel and direction of the closing segment, so that the first
  // segment joins it.
  void lastPoint(double rx1, double ry1, double rx2, double ry2) {
    lastDir = NoDir;
    if (clipLine(rx1, ry1, rx2, ry2)) return;
    const int x1 = toF26Dot6(rx1), y1 = toF26Dot6(ry1), x2 = toF26Dot6(rx2),
              y2 = toF26Dot6(ry2);
    if (std::abs(x2 - x1) < std::abs(y2 - y1))
      lastPointAlong<true>(y1, x1, y2, x2);
    else
      lastPointAlong<false>(x1, y1, x2, y2);
  }

  // lastPoint along the major axis: the ends as (major, minor) in 26.6.
  template <bool Vertical>
  void lastPointAlong(int m1, int n1, int m2, int n2) {
    using A = Axis<Vertical>;
    if (m1 == m2) return;
    bool swapped = false;
    if (m1 > m2) {
      swapped = true;
      std::swap(m1, m2);
      std::swap(n1, n2);
    }
    const int inc = fixedDiv(n2 - n1, m2 - m1);
    int n = n1 * (1 << 10);
    const int m = (m1 + 32) >> 6, ms = (m2 + 32) >> 6;
    const int round = inc > 0 ? 32 : 0;
    if (m != ms) {
      n += ((m * (1 << 6)) + round - m1) * inc >> 6;
      if (swapped) {
        lastPixel = A::at(m, n >> 16);
        lastDir = A::Backward;
      } else {
        lastPixel = A::at(ms - 1, (n + (ms - m - 1) * inc) >> 16);
        lastDir = A::Forward;
      }
      lastAxisAligned = std::abs(inc) < (1 << 14);
    }
  }

  // One segment; false when it drew nothing and ends inside the picture
  // (grown by a pixel), so that the next one starts where this one did.
  bool line(double rx1, double ry1, double rx2, double ry2, int caps) {
    const double ex = rx2, ey = ry2;
    if (clipLine(rx1, ry1, rx2, ry2)) return true;
    const bool drawn =
        walk(toF26Dot6(rx1), toF26Dot6(ry1), toF26Dot6(rx2), toF26Dot6(ry2), caps);
    return drawn || ex != rx2 || ey != ry2;
  }

  // The pixels of a segment already cut; false when there were none.
  // The ends in 26.6 fixed point.
  bool walk(int x1, int y1, int x2, int y2, int caps) {
    if (std::abs(x2 - x1) < std::abs(y2 - y1)) return walkAlong<true>(y1, x1, y2, x2, caps);
    return walkAlong<false>(x1, y1, x2, y2, caps);
  }

  // walk along the major axis: the ends as (major, minor) in 26.6.
  template <bool Vertical>
  bool walkAlong(int m1, int n1, int m2, int n2, int caps) {
    using A = Axis<Vertical>;
    if (m1 == m2) return true;  // a point: nothing drawn, the next segment starts here
    Pixel last = lastPixel;
    bool didDraw = false;
    int dir = A::Forward;
    bool swapped = false;
    if (m1 > m2) {
      swapped = true;
      std::swap(m1, m2);
      std::swap(n1, n2);
      caps = swapCaps(caps);
      dir = A::Backward;
    }
    const int inc = fixedDiv(n2 - n1, m2 - m1);
    int n = n1 * (1 << 10);
    if ((lastDir ^ A::Mask) == dir) caps |= swapped ? CapEnd : CapBegin;
    capAdjust(caps, m1, m2, n, inc);
    int m = (m1 + 32) >> 6, ms = (m2 + 32) >> 6;
    const int round = inc > 0 ? 32 : 0;
    if ((caps & CapBegin) && A::major(lastPixel) == m + 1) m++;
    if (m != ms) {
      n += ((m * (1 << 6)) + round - m1) * inc >> 6;
      Pixel first = A::at(m, n >> 16);
      last = A::at(ms - 1, (n + (ms - m - 1) * inc) >> 16);
      if (swapped) std::swap(first, last);
      const bool axisAligned = std::abs(inc) < (1 << 14);
      if (lastPixel.x > INT_MIN) {
        if (first.x == lastPixel.x && first.y == lastPixel.y) {
          // the joint's pixel is drawn once
          if (swapped) {
            --ms;
          } else {
            ++m;
            n += inc;
          }
        } else if (lastDir != dir &&
                   (((axisAligned && lastAxisAligned) && lastPixel.x != first.x &&
                     lastPixel.y != first.y) ||
                    (std::abs(lastPixel.x - first.x) > 1 ||
                     std::abs(lastPixel.y - first.y) > 1))) {
          // a gap at the joint: one pixel more
          if (swapped) {
            ++ms;
          } else {
            --m;
            n -= inc;
          }
        } else if (lastDir == dir && (std::abs(lastPixel.x - first.x) <= 1 &&
                                      std::abs(lastPixel.y - first.y) > 1)) {
          // (in x and y as they are, whichever the major axis: the
          // painter's own test)
          n += inc >> 1;
          if (swapped)
            A::minor(last) = n >> 16;
          else
            A::minor(last) = (n + (ms - m - 1) * inc) >> 16;
        }
      }
      lastDir = dir;
      lastAxisAligned = axisAligned;
      do {
        const Pixel p = A::at(m, n >> 16);
        plot(p.x, p.y);
        n += inc;
      } while (++m < ms);
      didDraw = true;
    }
    lastPixel = last;
    return didDraw;
  }
};

}  // namespace

void StrokeClosedPolygon(const StrokeTarget& t, const Point* pts, size_t count, uint32_t colour) {
  if (count < 2 || !t.Bits) return;
  Stroker s(t, colour);
  // The walk strays at most a pixel from the ring's box: a ring well inside
  // the clip needs no test a pixel.
  const auto [minX, minY, maxX, maxY] = boxOf(pts, count);
  s.clipPixels = minX - 1 < t.Clip.Left || minY - 1 < t.Clip.Top || maxX + 1 >= t.Clip.Right ||
                 maxY + 1 >= t.Clip.Bottom;
  const Point& p0 = pts[0];
  const Point& pn = pts[count - 1];
  // The closing segment ends at the first point; with the ring written
  // closed, it starts at the point before the repeated one.
  const Point& before = (p0 == pn && count > 2) ? pts[count - 2] : pn;
  s.lastPoint(before.X, before.Y, p0.X, p0.Y);
  if (minX >= 0 && minY >= 0 && maxX <= t.Width && maxY <= t.Height) {
    // Nothing to cut: the segments go straight to the walk.
    Point p = p0;
    for (size_t i = 1; i < count; ++i)
      if (s.walk(p.X * 64, p.Y * 64, pts[i].X * 64, pts[i].Y * 64, NoCaps)) p = pts[i];
    s.walk(p.X * 64, p.Y * 64, p0.X * 64, p0.Y * 64, NoCaps);
    return;
  }
  double px = p0.X, py = p0.Y;
  for (size_t i = 1; i < count; ++i) {
    // A segment too short to draw anything keeps its start for the next.
    if (s.line(px, py, pts[i].X, pts[i].Y, NoCaps)) {
      px = pts[i].X;
      py = pts[i].Y;
    }
  }
  s.line(px, py, p0.X, p0.Y, NoCaps);
}

}  // namespace gdi

namespace gdi {

namespace {

// An edge of a filled polygon over the rows it crosses, in 16.16 fixed
// point as the painter's scan converter keeps it: x is the edge's x at the
// centre of its top row plus half a pixel, so that x >> 16 is the first
// pixel whose centre lies right of the edge (or on it).
struct Edge {
  int top, bottom;  // rows, both included
  int x, slope;     // 16.16; slope in x per row
  int winding;      // +1 downwards, -1 upwards
};

struct Crossing {
  int x, winding;
};

}  // namespace

bool FillPolygon(const StrokeTarget& t, const Point* pts, size_t count, bool winding,
                 uint32_t colour) {
  if (!t.Bits) return false;
  if (count < 3) return true;  // no area
  const auto [minX, minY, maxX, maxY] = boxOf(pts, count);
  // The painter's own clipping of edges is not repeated here; the limit
  // keeps the fixed-point sums within 32 bits.
  if (maxX >= (1 << 13) || maxY >= (1 << 13) || minX < t.Clip.Left || minY < t.Clip.Top ||
      maxX >= t.Clip.Right || maxY >= t.Clip.Bottom)
    return false;
  thread_local std::vector<Edge> edges;
  thread_local std::vector<Crossing> xs;
  edges.clear();
  for (size_t i = 0; i < count; ++i) {
    Point a = pts[i], b = pts[i + 1 < count ? i + 1 : 0];
    int w = 1;
    if (a.Y > b.Y) {
      std::swap(a, b);
      w = -1;
    }
    // Rows whose centres lie between the ends; none for a level edge.
    const int top = a.Y, bottom = b.Y - 1;
    if (top > bottom) continue;
    const int ax = a.X * 64, ay = a.Y * 64, bx = b.X * 64, by = b.Y * 64;
    const int x = 32768 + (ax << 10);
    if (bx == ax) {
      edges.push_back({top, bottom, x, 0, w});
      continue;
    }
    // The slope truncated to 16.16, then the step to the top row's centre.
    const int slope = int((bx - ax) / double(by - ay) * 65536.);
    const int64_t toCentre = int64_t(top << 16) + 32768 - (int64_t(ay) << 10);
    edges.push_back({top, bottom, x + int((int64_t(slope) * toCentre) >> 16), slope, w});
  }
  // Rows from top to bottom with the edges that cross them; an edge's x
  // steps by its slope from row to row.
  if (edges.size() > 32) {
    std::sort(edges.begin(), edges.end(),
              [](const Edge& a, const Edge& b) { return a.top < b.top; });
  } else {
    for (size_t i = 1; i < edges.size(); ++i) {  // by top row; few edges: insertion
      const Edge e = edges[i];
      size_t j = i;
      for (; j > 0 && edges[j - 1].top > e.top; --j) edges[j] = edges[j - 1];
      edges[j] = e;
    }
  }
  thread_local std::vector<Edge> active;
  active.clear();
  size_t next = 0;
  for (int y = edges.empty() ? 1 : edges.front().top; y <= maxY; ++y) {
    size_t keep = 0;
    for (size_t i = 0; i < active.size(); ++i) {
      if (active[i].bottom < y) continue;
      if (keep != i) active[keep] = active[i];
      ++keep;
    }
    active.resize(keep);
    for (Edge& e : active) e.x += e.slope;
    for (; next < edges.size() && edges[next].top == y; ++next) active.push_back(edges[next]);
    if (active.size() < 2) {
      if (active.empty() && next == edges.size()) break;
      continue;
    }
    xs.clear();
    for (const Edge& e : active) xs.push_back({e.x, e.winding});
    for (size_t i = 1; i < xs.size(); ++i) {  // few crossings a row: insertion sort
      const Crossing c = xs[i];
      size_t j = i;
      for (; j > 0 && xs[j - 1].x > c.x; --j) xs[j] = xs[j - 1];
      xs[j] = c;
    }
    uint32_t* row = t.Bits + t.Stride * y;
    int sum = 0;
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
      sum += xs[i].winding;
      if (winding ? sum == 0 : (sum & 1) == 0) continue;
      std::fill(row + (xs[i].x >> 16), row + (xs[i + 1].x >> 16), colour);
    }
  }
  return true;
}

}  // namespace gdi
