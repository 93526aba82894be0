// Line symbols (dash patterns) and drawing any symbol along a line.
#include "engine/core/GisSymbol.h"

#include "engine/core/GisSymbolRound.h"
#include "platform/Limits.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// The points being drawn, the calling thread's own (threads draw lines at
// once); it only grows. Functions take it once and pass it on.
std::vector<TPoint>& workBuffer() {
  thread_local std::vector<TPoint> work;
  return work;
}

// Tests only: turn the symbol before every anchor, as the plain walk does.
std::atomic<bool> g_turnEveryAnchor{false};

struct RealPoint {
  double X = 0;
  double Y = 0;
};

TPoint rounded(const RealPoint& p) { return TPoint{GisRoundSat(p.X), GisRoundSat(p.Y)}; }

double distance(double x1, double y1, double x2, double y2) {
  return std::hypot(x2 - x1, y2 - y1);
}

double distance(const TPoint& a, const TPoint& b) {
  return distance(a.X, a.Y, b.X, b.Y);
}

// ---- pattern lines

// Walks `length` pixels from the current position along the first count
// points, appending the piece's points to the work buffer. Answers true when
// the end of the line was reached.
bool walk(std::vector<TPoint>& work, const TPoint* pts, size_t count, RealPoint& pos,
          size_t& seg, double length) {
  work.push_back(rounded(pos));
  while (seg + 1 < count) {
    const TPoint& v = pts[seg + 1];
    const double d = distance(pos.X, pos.Y, v.X, v.Y);
    if (length < d) {
      pos.X += (v.X - pos.X) * length / d;
      pos.Y += (v.Y - pos.Y) * length / d;
      work.push_back(rounded(pos));
      return false;
    }
    pos = RealPoint{double(v.X), double(v.Y)};
    work.push_back(v);
    ++seg;
    length -= d;
  }
  return true;
}

// Distance along the segment from a to b at which it first comes into the
// rectangle; the whole length when it never does.
double distanceToEnter(const RealPoint& a, const TPoint& b, double left, double top,
                       double right, double bottom) {
  const double dx = b.X - a.X, dy = b.Y - a.Y;
  const double len = std::hypot(dx, dy);
  double t0 = 0, t1 = 1;
  auto clip = [&](double p, double q) {
    if (p == 0) return q >= 0;
    const double r = q / p;
    if (p < 0) {
      if (r > t1) return false;
      t0 = std::max(t0, r);
    } else {
      if (r < t0) return false;
      t1 = std::min(t1, r);
    }
    return true;
  };
  if (clip(-dx, a.X - left) && clip(dx, right - a.X) && clip(-dy, a.Y - top) &&
      clip(dy, bottom - a.Y) && t0 <= t1)
    return t0 * len;
  return len;
}

void drawPattern(IGIS_SymbolViewer* viewer, TGIS_SymbolLine& sym, TGIS_GDI& gdi,
                 const TPoint* pts, size_t count) {
  const std::vector<int32_t>& pattern = sym.Pattern;
  const size_t n = pattern.size();
  std::span<const TPoint> all(pts, count);
  if (n < 2) {
    gdi.Polyline(all, TGIS_PointCount(int32_t(count)));
    return;
  }
  const int32_t width = sym.getPreparedSize();
  auto pieceLength = [&](int32_t e) -> double {
    return e > 0 ? double(viewer->TwipsToPixels(e)) : -double(e) * double(width);
  };
  // A pattern whose every entry is empty (gaps of a line without width)
  // would never advance: the line is drawn once with the pen as it is.
  double cycle = 0;
  for (int32_t e : pattern) cycle += pieceLength(e);
  if (!(cycle > 0)) {
    gdi.Polyline(all, TGIS_PointCount(int32_t(count)));
    return;
  }
  // Whole cycles of the pattern that lie outside the surface (with a margin
  // of the line width) are passed over, so that a very long line costs only
  // its visible pieces. Their colours follow the cycle, so nothing changes.
  const TRect clip = gdi.getClipRect();
  const double margin = double(width) + 2;
  const double left = clip.Left - margin, right = clip.Right + margin;
  const double top = clip.Top - margin, bottom = clip.Bottom + margin;
  std::vector<TPoint>& work = workBuffer();
  RealPoint pos{double(pts[0].X), double(pts[0].Y)};
  size_t seg = 0;
  for (size_t k = 0;; ++k) {
    const size_t i = k % n;
    if (i == 0 && seg + 1 < count) {
      const TPoint& v = pts[seg + 1];
      const double d = distance(pos.X, pos.Y, v.X, v.Y);
      const double skip = std::floor(distanceToEnter(pos, v, left, top, right, bottom) / cycle) - 1;
      if (skip >= 1 && skip * cycle < d) {
        pos.X += (v.X - pos.X) * (skip * cycle) / d;
        pos.Y += (v.Y - pos.Y) * (skip * cycle) / d;
      }
    }
    work.clear();
    const bool ended = walk(work, pts, count, pos, seg, pieceLength(pattern[i]));
    const TColor colour = (i % 2 == 1) ? viewer->getColor() : sym.getColor1();
    gdi.SetSymbolLinePen(colour, width, 1);
    gdi.Polyline(std::span<const TPoint>(work), TGIS_PointCount(int32_t(work.size())));
    if (ended) break;
  }
}

// ---- symbols along a line

// The intersection of the circle (c, r) with the segment a-b that the
// resampling uses; false when there is none to use.
bool circleSegment(const TPoint& c, double r, const TPoint& a, const TPoint& b, TPoint& out) {
  if (a == b) return false;
  TPoint cand[2];
  int found = 0;
  const double cx = c.X, cy = c.Y;
  if (a.X == b.X) {
    const double dx = double(a.X) - cx;
    const double q = r * r - dx * dx;
    if (q < 0) return false;
    const double h = std::sqrt(q);
    cand[found++] = TPoint{a.X, GisRoundSat(cy - h)};
    if (q > 0) cand[found++] = TPoint{a.X, GisRoundSat(cy + h)};
  } else {
    const double t = double(int64_t(b.Y) - a.Y) / double(int64_t(b.X) - a.X);
    const double u = double(a.Y) - t * double(a.X);
    const double qa = t * t + 1;
    const double qb = 2 * (t * u - cx - t * cy);
    const double qc = u * u - 2 * u * cy + cy * cy + cx * cx - r * r;
    const double disc = qb * qb - 4 * qa * qc;
    if (!(disc >= 0)) return false;
    const double sq = std::sqrt(disc);
    const double x1 = (-qb - sq) / (2 * qa);
    cand[found++] = TPoint{GisRoundSat(x1), GisRoundSat(t * x1 + u)};
    if (disc > 0) {
      const double x2 = (-qb + sq) / (2 * qa);
      cand[found++] = TPoint{GisRoundSat(x2), GisRoundSat(t * x2 + u)};
    }
  }
  const double abx = double(b.X) - a.X, aby = double(b.Y) - a.Y;
  const double len2 = abx * abx + aby * aby;
  for (int i = 0; i < found; ++i) {
    const double p = ((double(cand[i].X) - a.X) * abx + (double(cand[i].Y) - a.Y) * aby) / len2;
    if (p >= 0 && p <= 1) {
      if (cand[i] == c) return false;
      out = cand[i];
      return true;
    }
  }
  return false;
}

// Resamples the points for spacing s into the work buffer.
void resample(std::vector<TPoint>& work, const TPoint* pts, size_t count, double s) {
  work.clear();
  work.push_back(pts[0]);
  TPoint c = pts[0], v = pts[0];
  size_t j = 1;
  while (j < count) {
    const TPoint& nxt = pts[j];
    TPoint hit;
    if (!circleSegment(c, s, v, nxt, hit)) {
      if (distance(nxt, c) > s) {
        // Only rounding gets here; the vertex itself is taken so that the
        // resampling always moves on.
        c = nxt;
        work.push_back(c);
      }
      v = nxt;
      ++j;
      continue;
    }
    c = hit;
    work.push_back(c);
    const double l = distance(c, nxt);
    if (l > s) {
      const double r = std::trunc(l / s) * s;
      if (!circleSegment(c, r, c, nxt, hit)) break;
      c = hit;
      work.push_back(c);
    }
    v = nxt;
    ++j;
  }
  work.push_back(pts[count - 1]);
}

void drawAlong(IGIS_SymbolViewer* viewer, TGIS_SymbolAbstract& sym, TGIS_GDI& gdi,
               const TPoint* pts, size_t count) {
  const TRect clip = gdi.getClipRect();
  const double angle = sym.getAngle();
  double s = std::max(std::fabs(sym.getRealWidth() * std::cos(angle)),
                      std::fabs(sym.getRealHeight() * std::sin(angle))) +
             sym.getGap();
  if (!(s >= 2)) s = 2;
  std::vector<TPoint>& work = workBuffer();
  resample(work, pts, count, s);
  const double rot = viewer->getRotationAngle();
  const int64_t margin = sym.getPreparedSize();
  const double left = double(clip.Left) - margin, right = double(clip.Right) + margin;
  const double top = double(clip.Top) - margin, bottom = double(clip.Bottom) + margin;
  // The resampled points stay in the work buffer while symbols draw (no
  // symbol's Draw uses it).
  const std::vector<TPoint>& line = work;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const TPoint& a = line[i];
    const TPoint& b = line[i + 1];
    const double dx = double(b.X) - a.X, dy = double(b.Y) - a.Y;
    const double phi = std::atan2(dy, dx);
    sym.prepareRotate(phi - rot);
    const double len = std::hypot(dx, dy);
    if (s - 1 > len) continue;
    const double sx = std::cos(phi) * s, sy = std::sin(phi) * s;
    // Anchors k = 0 .. last; only those near the clip rectangle are visited
    // (a long segment far outside costs nothing).
    const double last = std::floor((len - s + 1) / s);
    double k0 = 0, k1 = last;
    auto limit = [&](double p0, double d, double lo, double hi) {
      if (d == 0) {
        if (p0 < lo - 1 || p0 > hi + 1) k1 = -1;
        return;
      }
      double t1 = (lo - 1 - p0) / d, t2 = (hi + 1 - p0) / d;
      if (t1 > t2) std::swap(t1, t2);
      k0 = std::max(k0, std::floor(t1) - 1);
      k1 = std::min(k1, std::ceil(t2) + 1);
    };
    limit(a.X, sx, left, right);
    limit(a.Y, sy, top, bottom);
    // Every anchor of the segment is turned alike, and drawing changes
    // nothing that the turning sets: the symbol is turned once, before the
    // segment's first drawn anchor (a halo and a font cost at every anchor
    // otherwise).
    bool turned = false;
    for (double k = std::max(0.0, k0); k <= k1; k += 1) {
      const double rest = len - k * s;
      if (s - 1 > rest) break;
      const int64_t ax = int64_t(a.X) + int64_t(std::trunc(k * sx));
      const int64_t ay = int64_t(a.Y) + int64_t(std::trunc(k * sy));
      if (ax < left || ax > right || ay < top || ay > bottom) continue;
      if (!turned || g_turnEveryAnchor) sym.prepareRotate(phi + angle - rot);
      turned = true;
      sym.Draw(int32_t(ax), int32_t(ay));
    }
  }
}

int32_t parseNumberSat(int64_t value) {
  return int32_t(std::min<int64_t>(value, cc::limits::MaxLinePatternValue));
}

}  // namespace

// ============================================================ line symbol

TGIS_SymbolLine::TGIS_SymbolLine(const std::string& name) : TGIS_SymbolAbstract(name) {
  const size_t open = name.find('[');
  if (open == std::string::npos) return;
  size_t close = name.find(']', open + 1);
  if (close == std::string::npos) close = name.size();
  int64_t number = 0;
  bool digits = false;
  for (size_t i = open + 1; i < close; ++i) {
    const char c = name[i];
    if (c >= '0' && c <= '9') {
      // Long digit runs saturate instead of overflowing.
      number = std::min<int64_t>(number * 10 + (c - '0'), cc::limits::MaxLinePatternValue);
      digits = true;
    } else if (c == 'T' || c == 't' || c == 'W' || c == 'w') {
      if (digits && number != 0) {
        const int32_t v = parseNumberSat(number);
        Pattern.push_back(c == 'T' || c == 't' ? v : -v);
      }
      number = 0;
      digits = false;
    }
  }
}

int32_t TGIS_SymbolLine::getSize() { return GisRoundSat(state().PixelSize); }

// ============================================================ along lines

void DrawLine(IGIS_SymbolViewer* viewer, TGIS_SymbolAbstract* symbol, int32_t count) {
  if (!viewer || !symbol || count <= 0) return;
  TGIS_GDI* gdi = viewer->getCanvas();
  if (!gdi) return;
  const std::vector<TPoint>& buffer = viewer->getDrawBuffer();
  // Never more points than the buffer holds.
  const size_t n = std::min(size_t(count), buffer.size());
  if (n == 0) return;
  if (auto* line = dynamic_cast<TGIS_SymbolLine*>(symbol))
    drawPattern(viewer, *line, *gdi, buffer.data(), n);
  else
    drawAlong(viewer, *symbol, *gdi, buffer.data(), n);
}

void GisDrawLineTurnEveryAnchor(bool on) { g_turnEveryAnchor = on; }
