// Placement of labels along lines (see GisArcLabel.h).
#include "engine/viewer/GisArcLabel.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr int32_t kMinStep = 5;          // pixels between listed points
// Returned for a point whose projection falls outside the chord; as an absolute value it exceeds h
// / 2 for any h below 33554430, so that stretch is skipped.
constexpr int32_t kOutside = 16777215;   // deviation of a point beyond the chord

int32_t roundi(double v) { return static_cast<int32_t>(std::lround(v)); }

// A moved m pixels toward B.
TPoint toward(TPoint a, TPoint b, int32_t m) {
  const double dx = double(b.X) - a.X, dy = double(b.Y) - a.Y;
  const double d = std::sqrt(dx * dx + dy * dy);
  if (d == 0) return a;
  // Each axis is rounded on its own, so the distance moved may differ from m by a pixel.
  const int32_t mx = roundi(m * std::fabs(dx) / d), my = roundi(m * std::fabs(dy) / d);
  return {a.X + (dx >= 0 ? mx : -mx), a.Y + (dy >= 0 ? my : -my)};
}

// Both points moved across the direction S - E by off pixels.
void across(TPoint& s, TPoint& e, TPoint ds, TPoint de, double off) {
  const double dx = double(ds.X) - de.X, dy = double(ds.Y) - de.Y;
  const double r = std::sqrt(dx * dx + dy * dy);
  if (r == 0) return;
  // The direction S - E turned by a right angle and scaled to off; the sign of off picks the side.
  const int32_t sx = roundi(-off * dy / r), sy = roundi(off * dx / r);
  s = {s.X + sx, s.Y + sy};
  e = {e.X + sx, e.Y + sy};
}

int32_t deviation(TPoint p, TPoint s, TPoint e) {
  const double ex = double(e.X) - s.X, ey = double(e.Y) - s.Y;
  const double len2 = ex * ex + ey * ey;
  // A chord of zero length gives the point's plain distance from S.
  if (len2 == 0) return GisArcLabelDist(s, p);
  const double t = ((double(p.X) - s.X) * ex + (double(p.Y) - s.Y) * ey) / len2;
  if (t < 0 || t > 1) return kOutside;
  // Signed perpendicular distance of p from the line through S and E; the caller takes its
  // absolute value.
  return -roundi(((double(s.Y) - p.Y) * ex - (double(s.X) - p.X) * ey) / std::sqrt(len2));
}

}  // namespace

int32_t GisArcLabelDist(TPoint a, TPoint b) {
  if (a == b) return 0;
  const double dx = double(b.X) - a.X, dy = double(b.Y) - a.Y;
  return roundi(std::sqrt(dx * dx + dy * dy));
}

int32_t GisArcLabelCollect(std::span<const TPoint> screen, std::vector<TPoint>& out) {
  if (screen.empty()) return 0;
  if (out.size() < screen.size()) out.resize(screen.size());
  int32_t n = 0;
  out[n++] = screen[0];
  for (size_t i = 1; i < screen.size(); ++i)
    if (GisArcLabelDist(out[size_t(n - 1)], screen[i]) >= kMinStep) out[size_t(n++)] = screen[i];
  return n;
}

bool GisArcLabelPlace(std::span<const TPoint> p, int32_t w, int32_t h, int32_t lineOffset,
                      bool centred,
                      const std::function<bool(TPoint, TPoint, TPoint, TPoint)>& room,
                      TGIS_ArcLabelPlace& place) {
  const int32_t n = int32_t(p.size());
  if (n < 2) return false;
  std::vector<int64_t> before(size_t(n), 0);  // length of the line up to each point
  for (int32_t i = 1; i < n; ++i)
    before[size_t(i)] = before[size_t(i - 1)] + GisArcLabelDist(p[size_t(i - 1)], p[size_t(i)]);
  const int64_t total = before[size_t(n - 1)];
  // The search starts a quarter of the spare length in: total 100 and w 40 give (60 / 2 * 2) / 4 =
  // 15. A text longer than the line gives a negative value, which is clamped to 0.
  int64_t s0 = ((total - w) / 2 * 2) / 4;
  if (s0 < 0) s0 = 0;
  // The same margin from the far end: walking past it ends the search.
  const int64_t limit = total - s0;
  int32_t k = -1;
  for (int32_t i = 0; i + 1 < n; ++i) {
    if (s0 < before[size_t(i + 1)]) {
      k = i;
      break;
    }
  }
  if (k < 0) return false;

  while (true) {
    // Chord search from vertex k.
    if (k >= n - 1) return false;
    TPoint s = p[size_t(k)], e{};
    int32_t j = -1;
    int64_t walked = before[size_t(k)];
    for (int32_t q = k + 1; q < n; ++q) {
      // The chord ends at the first later vertex at least w pixels from p[k] in a straight line,
      // not along the line.
      if (GisArcLabelDist(s, p[size_t(q)]) >= w) {
        e = p[size_t(q)];
        j = q;
        break;
      }
      walked += GisArcLabelDist(p[size_t(q - 1)], p[size_t(q)]);
      if (walked > limit) return false;
    }
    if (j < 0) return false;
    // Straightness of the stretch.
    int32_t dev = 0;
    for (int32_t q = k; q <= j; ++q) dev = std::max(dev, std::abs(deviation(p[size_t(q)], s, e)));
    // k advances before the checks, so each continue retries from the next vertex.
    ++k;
    if (dev > h / 2) continue;

    // Beside the line, the text clears the farthest bend plus half the line's thickness. Centred,
    // it moves back by half its height to straddle the line.
    const int32_t off = centred ? -(h / 2) : dev + lineOffset;
    across(s, e, s, e, off);
    const bool flipped = s.X >= e.X;
    // Swapped so the text reads from left to right; flipped also reverses the height offset below.
    if (flipped) std::swap(s, e);
    const int32_t g = (GisArcLabelDist(s, e) - w) / 2;
    const TPoint oldE = e;
    s = toward(s, e, g);
    // Measured from the moved S, so the chord is w pixels long within rounding.
    e = toward(s, oldE, w);
    TPoint t1 = s, t2 = e;
    across(t1, t2, s, e, flipped ? -h : h);
    if (room && !room(s, e, t1, t2)) continue;
    place.S = s;
    place.E = e;
    place.T1 = t1;
    place.T2 = t2;
    place.Flipped = flipped;
    place.Origin = flipped ? s : t1;
    // s = (0,10) and e = (10,0), rising to the right on screen, give atan2(10, 10) negated: -π/4.
    place.Angle = -std::atan2(double(s.Y) - e.Y, double(e.X) - s.X);
    return true;
  }
}
