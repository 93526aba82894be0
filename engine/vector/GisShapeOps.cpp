// Measuring and reshaping operations of shapes: distances, centroids, area
// and length, linear referencing, split / join / reverse, simplification,
// smoothing and clipping to a rectangle. Coordinates are those GetPoint
// returns.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "engine/core/GisKeptScratch.h"
#include "engine/vector/GisShape.h"

namespace {

// Sentinel for "nothing measured": distance searches start from it and return it unchanged when a
// shape or part offers no point.
constexpr double NO_DISTANCE = GIS_SHAPE_NO_DISTANCE;
// PointOnShape cuts its search slab at most this often, and stops when a
// piece grows past this many times the polygon's points (plus a margin):
// every cut may add border corners, and degenerate rings gain some each time.
constexpr int POINT_ON_SHAPE_ROUNDS = 64;
// With a 100-point polygon, a piece over 4 * 100 + 256 = 656 points ends the search with the
// current centroid.
constexpr int32_t POINT_ON_SHAPE_GROWTH = 4;
constexpr int32_t POINT_ON_SHAPE_MARGIN = 256;

// Copies one part's points through GetPoint. A zero or negative part size gives an empty list.
std::vector<TGIS_Point> partPoints(const TGIS_Shape& s, int32_t part) {
  std::vector<TGIS_Point> pts;
  const int32_t n = s.GetPartSize(part);
  pts.reserve(size_t(std::max(0, n)));
  for (int32_t i = 0; i < n; ++i) pts.push_back(s.GetPoint(part, i));
  return pts;
}

// Squared distance, compared against a squared tolerance so no square root is taken.
double dist2(const TGIS_Point& a, const TGIS_Point& b) {
  return (a.X - b.X) * (a.X - b.X) + (a.Y - b.Y) * (a.Y - b.Y);
}

// Distance from p to a part seen as a line; nearest is left at p when the
// part has no point.
double lineDistance(const std::vector<TGIS_Point>& pts, const TGIS_Point& p, double d,
                    TGIS_Point& nearest) {
  // The incoming d is the best so far, and a polygon passes its inside value here. An empty part
  // leaves both d and nearest untouched.
  if (pts.empty()) return d;
  // A lone point gives its own distance outright, without comparing it with the incoming d.
  if (pts.size() == 1) {
    nearest = pts[0];
    return GisPoint2Point(p, pts[0]);
  }
  // Each consecutive pair is one segment. nearest moves only when a segment beats the best so far,
  // so it stays at p when d started below every segment.
  for (size_t k = 1; k < pts.size(); ++k) {
    const double e = GisLine2Point(pts[k - 1], pts[k], p);
    if (e < d) {
      d = e;
      nearest = GisPointOnLine(pts[k - 1], pts[k], p);
    }
  }
  return d;
}

// An out-of-range part, or one with fewer than two points, has length 0. Otherwise the lengths
// between consecutive points are summed.
double partLengthOf(const TGIS_Shape& s, int32_t part) {
  if (part < 0 || part >= s.GetNumParts()) return 0;
  const int32_t n = s.GetPartSize(part);
  double l = 0;
  TGIS_Point a = n > 0 ? s.GetPoint(part, 0) : TGIS_Point{};
  for (int32_t i = 1; i < n; ++i) {
    const TGIS_Point b = s.GetPoint(part, i);
    l += GisLineLength(a, b);
    a = b;
  }
  return l;
}

double lengthOf(const TGIS_Shape& s) {
  double l = 0;
  for (int32_t p = 0; p < s.GetNumParts(); ++p) l += partLengthOf(s, p);
  return l;
}

// Locks the shape at the given level for the life of the object and unlocks it on scope exit,
// early returns included. The shape must outlive the lock.
struct ScopedLock {
  TGIS_Shape* s;
  ScopedLock(TGIS_Shape* shape, TGIS_Lock level) : s(shape) { s->Lock(level); }
  ~ScopedLock() { s->Unlock(); }
};

// Tells clipParts the shape can be copied without clipping. An extent that GisIsNoWorld reports
// never qualifies.
bool insideFull(const TGIS_Shape& s, const TGIS_Extent& e) {
  const TGIS_Extent x = s.getProjectedExtent();
  return !GisIsNoWorld(x) && GisIsContainExtent(x, e);
}

// True when m lies within 1e-30 of the line through any side of e. clipParts tests midpoints of
// clipped arc output with it: a pair on one border line is a stretch along the border made of
// turning points, not part of the line.
bool onBorder(const TGIS_Point& m, const TGIS_Extent& e) {
  constexpr double t = 1e-30;
  return std::fabs(m.X - e.XMin) <= t || std::fabs(m.X - e.XMax) <= t ||
         std::fabs(m.Y - e.YMin) <= t || std::fabs(m.Y - e.YMax) <= t;
}

// One Liang-Barsky step of the segment (p0, p1) against e; it may emit up to
// three points, so the output grows as needed.
void clipStep(const TGIS_Point& p0, const TGIS_Point& p1, const TGIS_Extent& e,
              std::vector<TGIS_Point>& out) {
  double dx = p1.X - p0.X, dy = p1.Y - p0.Y;
  // A zero component becomes a tiny step. Its sign points toward the minimum edge when p0 lies
  // above it, so the divisions below give huge parameters with a known sign instead of 0/0.
  if (dx == 0) dx = p0.X > e.XMin ? -1e-30 : 1e-30;
  if (dy == 0) dy = p0.Y > e.YMin ? -1e-30 : 1e-30;
  // xIn and yIn are the sides the direction of travel enters through; xOut and yOut are the sides
  // it leaves through.
  const double xIn = dx > 0 ? e.XMin : e.XMax, xOut = dx > 0 ? e.XMax : e.XMin;
  const double yIn = dy > 0 ? e.YMin : e.YMax, yOut = dy > 0 ? e.YMax : e.YMin;
  // Example: e = [0,10]x[0,10], p0 = (-5,5), p1 = (5,5). dy becomes -1e-30, tInX = 0.5, tInY is
  // hugely negative and tOut1 = 1.5, so the entry point (0,5) and then p1 are emitted.
  const double tInX = (xIn - p0.X) / dx, tInY = (yIn - p0.Y) / dy;
  // tIn1 and tIn2 are where the line crosses the first and second entry lines. The segment is
  // inside only after tIn2 and before the first exit tOut1.
  const double tIn1 = std::min(tInX, tInY), tIn2 = std::max(tInX, tInY);
  // The segment ends before even the first entry line, so it adds nothing.
  if (tIn1 > 1) return;
  // The first entry line is crossed within the segment. The corner where both entry lines meet is
  // emitted as a turning point, so a clipped ring keeps following the border.
  if (tIn1 > 0) out.push_back({xIn, yIn});
  if (tIn2 > 1) return;
  const double tOutX = (xOut - p0.X) / dx, tOutY = (yOut - p0.Y) / dy;
  const double tOut1 = std::min(tOutX, tOutY);
  // p0 is already past an exit line and moving away, so nothing is emitted.
  if (tIn2 <= 0 && tOut1 <= 0) return;
  // The line leaves through an exit line before crossing the second entry line, so it passes
  // beside the rectangle. Only the corner of the lines it crossed is emitted.
  if (tIn2 > tOut1) {
    out.push_back(tInX > tInY ? TGIS_Point{xIn, yOut} : TGIS_Point{xOut, yIn});
    return;
  }
  // Entering within the segment adds the point on the later entry line.
  if (tIn2 > 0)
    out.push_back(tInX > tInY ? TGIS_Point{xIn, p0.Y + tInX * dy}
                              : TGIS_Point{p0.X + tInY * dx, yIn});
  // Leaving within the segment adds the exit point. Otherwise p1 lies inside and is added itself.
  if (tOut1 < 1)
    out.push_back(tOutX >= tOutY ? TGIS_Point{p0.X + tOutY * dx, yOut}
                                 : TGIS_Point{xOut, p0.Y + tOutX * dy});
  else
    out.push_back(p1);
}

// The working lists of a clip, emptied after each and given back when they
// grew large.
struct ClipLists {
  // Capacity, in elements, above which release gives memory back. Below it the room is kept for
  // the next clip on the thread.
  static constexpr size_t KEEP_POINTS = 1 << 16;
  std::vector<TGIS_Point> Pts, Out, Rings;
  std::vector<int32_t> Counts;
  bool Busy = false;
  // Empties all four lists and clears Busy. Any list grown past KEEP_POINTS is also shrunk.
  void release() {
    Busy = false;
    for (auto* v : {&Pts, &Out, &Rings}) {
      v->clear();
      if (v->capacity() > KEEP_POINTS) v->shrink_to_fit();
    }
    Counts.clear();
    if (Counts.capacity() > KEEP_POINTS) Counts.shrink_to_fit();
  }
};

}  // namespace

// ============================================================ distances

double TGIS_Shape::Distance(const TGIS_Point& ptg, double prec) const {
  // The smallest per-part distance, or NO_DISTANCE with no parts. Each part's nearest point is not
  // passed on.
  double d = NO_DISTANCE;
  TGIS_Point nearest;
  for (int32_t p = 0; p < GetNumParts(); ++p) d = std::min(d, Distance2Part(ptg, prec, p, nearest));
  return d;
}

// Straight distance to the single point, ignoring prec and part. An empty point returns
// NO_DISTANCE with nearest set to ptg.
double TGIS_ShapePoint::Distance2Part(const TGIS_Point& ptg, double, int32_t,
                                      TGIS_Point& nearest) const {
  if (IsEmpty_) {
    nearest = ptg;
    return NO_DISTANCE;
  }
  nearest = GetPoint(0, 0);
  return GisLineLength(nearest, ptg);
}

// Scans every point of part 0 whatever part is asked. nearest stays ptg when there are no points.
double TGIS_ShapeMultiPoint::Distance2Part(const TGIS_Point& ptg, double, int32_t,
                                           TGIS_Point& nearest) const {
  nearest = ptg;
  double d = NO_DISTANCE;
  for (int32_t i = 0; i < GetNumPoints(); ++i) {
    const TGIS_Point q = GetPoint(0, i);
    const double e = GisPoint2Point(q, ptg);
    if (e < d) {
      d = e;
      nearest = q;
    }
  }
  return d;
}

double TGIS_ShapeArc::Distance2Part(const TGIS_Point& ptg, double, int32_t part,
                                    TGIS_Point& nearest) const {
  nearest = ptg;
  return lineDistance(partPoints(*this, part), ptg, NO_DISTANCE, nearest);
}

// With prec >= 0 and ptg inside the part's ring, the best starts at prec, so an inside point
// measures at most prec. The result is then scaled by 0.95 so an inside hit ranks ahead at equal
// distance. Example: prec 2 with the nearest edge 5 away gives 1.9; an edge 1 away gives 0.95. A
// negative prec skips the inside test.
double TGIS_ShapePolygon::Distance2Part(const TGIS_Point& ptg, double prec, int32_t part,
                                        TGIS_Point& nearest) const {
  nearest = ptg;
  double d = NO_DISTANCE;
  bool hit = false;
  if (prec >= 0 && GisIsPointInsidePolygon(ptg, this, part)) {
    d = std::fabs(prec);
    hit = true;
  }
  const auto pts = partPoints(*this, part);
  // A one-point part replaces any inside value with the plain distance to that point.
  if (pts.size() == 1) {
    nearest = pts[0];
    d = GisPoint2Point(ptg, pts[0]);
  } else {
    d = lineDistance(pts, ptg, d, nearest);
  }
  return hit ? d * 0.95 : d;
}

// The elements Distance2Shape measures between: per part its points (one
// point, or a chain of segments); a multipoint's points each stand alone.
static std::vector<std::vector<TGIS_Point>> distancePieces(const TGIS_Shape& s) {
  std::vector<std::vector<TGIS_Point>> out;
  for (int32_t p = 0; p < s.GetNumParts(); ++p) {
    auto pts = partPoints(s, p);
    // Empty parts are skipped, so every piece has the first point that holds reads.
    if (pts.empty()) continue;
    if (s.getShapeType() == gisShapeTypeMultiPoint) {
      for (const TGIS_Point& q : pts) out.push_back({q});
    } else {
      out.push_back(std::move(pts));
    }
  }
  return out;
}

double TGIS_Shape::Distance2Shape(const TGIS_Shape* shape) const {
  // -1 stands for no answer: either shape is empty or missing.
  if (IsEmpty_ || !shape || shape->getIsEmpty()) return -1;
  const auto as = distancePieces(*this), bs = distancePieces(*shape);
  // Not disjoint: crossing edges give 0 below; a shape holding a vertex of
  // the other inside its area is 0 here.
  auto holds = [](const TGIS_Shape& a, const std::vector<std::vector<TGIS_Point>>& b) {
    if (a.getShapeType() != gisShapeTypePolygon) return false;
    for (const auto& piece : b)
      if (GisIsPointInsidePolygon(piece[0], &a)) return true;
    return false;
  };
  if (holds(*this, bs) || holds(*shape, as)) return 0;
  // Every element of one shape is measured against every element of the other. The inner loops
  // stop once the distance reaches 0.
  double d = 1e308;
  for (const auto& a : as) {
    // A chain of n points has n - 1 segments; a lone point is one element.
    const size_t na = a.size() == 1 ? 1 : a.size() - 1;
    for (size_t i = 0; i < na; ++i)
      for (size_t q = 0; q < bs.size() && d > 0; ++q) {
        const auto& b = bs[q];
        const size_t nb = b.size() == 1 ? 1 : b.size() - 1;
        for (size_t j = 0; j < nb && d > 0; ++j) {
          double e;
          const bool aPoint = a.size() == 1, bPoint = b.size() == 1;
          // The measure is chosen by whether each element is a point or a segment.
          if (aPoint && bPoint)
            e = GisPoint2Point(a[0], b[0]);
          else if (aPoint)
            e = GisLine2Point(b[j], b[j + 1], a[0]);
          else if (bPoint)
            e = GisLine2Point(a[i], a[i + 1], b[0]);
          else
            e = GisLine2Line(a[i], a[i + 1], b[j], b[j + 1]);
          d = std::min(d, e);
        }
      }
  }
  return d;
}

// ============================================================ centroids, area, length

TGIS_Point TGIS_ShapePoint::Centroid() const { return IsEmpty_ ? TGIS_Point{} : GetPoint(0, 0); }

// The middle of the extent, not the mean of the points.
TGIS_Point TGIS_ShapeMultiPoint::Centroid() const { return GisCenterPoint(getProjectedExtent()); }

// The point halfway along the total length of all parts.
TGIS_Point TGIS_ShapeArc::Centroid() const { return GetPointOnLine(Length() / 2, 0, -1); }

double TGIS_ShapeArc::Length() const { return lengthOf(*this); }
double TGIS_ShapeArc::PartLength(int32_t part) const { return partLengthOf(*this, part); }
double TGIS_ShapePolygon::Length() const { return lengthOf(*this); }
double TGIS_ShapePolygon::PartLength(int32_t part) const { return partLengthOf(*this, part); }

// Shoelace sums over every ring, closing edge from last point to first included. Coordinates are
// taken relative to the extent's lower-left corner to keep the products small. The signed area a
// divides the moments, so winding cancels and oppositely wound rings subtract. Example: square
// (0,0),(2,0),(2,2),(0,2) gives a = 4 and cx = cy = 4, so the centroid is (1,1). A zero area falls
// back to the extent's centre.
TGIS_Point TGIS_ShapePolygon::Centroid() const {
  const TGIS_Extent ex = getProjectedExtent();
  const double ox = ex.XMin, oy = ex.YMin;
  double a = 0, cx = 0, cy = 0;
  // One part's points, kept by the thread between calls: a centroid taken
  // many times running (PointOnShape, up to 64 pieces) makes no room anew.
  thread_local GisKeptList<TGIS_Point> kept;
  GisKeptScratch<GisKeptList<TGIS_Point>> scratch(kept);
  std::vector<TGIS_Point>& pts = (*scratch).Items;
  for (int32_t r = 0; r < GetNumParts(); ++r) {
    // pts is refilled with this ring's points on each pass.
    getPartPoints(r, pts);
    const int32_t n = static_cast<int32_t>(pts.size());
    if (n <= 0) continue;
    TGIS_Point prev = pts[size_t(n - 1)];
    prev.X -= ox;
    prev.Y -= oy;
    for (int32_t i = 0; i < n; ++i) {
      TGIS_Point cur = pts[size_t(i)];
      cur.X -= ox;
      cur.Y -= oy;
      const double c = prev.X * cur.Y - cur.X * prev.Y;
      a += c / 2;
      cx += (prev.X + cur.X) * c / 6;
      cy += (prev.Y + cur.Y) * c / 6;
      prev = cur;
    }
  }
  if (a != 0) return {cx / a + ox, cy / a + oy};
  return GisCenterPoint(ex);
}

// Shoelace over consecutive point pairs of each ring, relative to the extent's lower-left corner.
// The last-to-first edge counts only when a ring repeats its first point at the end. Signed ring
// areas add up before the absolute value is taken.
double TGIS_ShapePolygon::Area() const {
  const TGIS_Extent ex = getProjectedExtent();
  double a = 0;
  for (int32_t r = 0; r < GetNumParts(); ++r) {
    const int32_t n = GetPartSize(r);
    for (int32_t i = 0; i + 1 < n; ++i) {
      const TGIS_Point p = GetPoint(r, i), q = GetPoint(r, i + 1);
      a += ((p.X - ex.XMin) * (q.Y - ex.YMin) - (q.X - ex.XMin) * (p.Y - ex.YMin)) / 2;
    }
  }
  return std::fabs(a);
}

// Returns the centroid if it is inside. Otherwise it repeatedly clips the current piece to one
// side of its centroid and tries that piece's centroid, for at most 64 rounds; the last centroid
// is then returned whether inside or not.
TGIS_Point TGIS_ShapePolygon::PointOnShape() const {
  TGIS_Point c = Centroid();
  if (GisIsPointInsidePolygon(c, this)) return c;
  std::unique_ptr<TGIS_Shape> piece;
  double prevRx = 0, prevRy = 0;
  for (int round = 0; round < POINT_ON_SHAPE_ROUNDS; ++round) {
    const TGIS_Shape* s = piece ? piece.get() : this;
    const TGIS_Extent e = s->getProjectedExtent();
    const double a = std::fabs(c.X - e.XMin), b = std::fabs(e.XMax - c.X);
    const double d1 = std::fabs(c.Y - e.YMin), d2 = std::fabs(e.YMax - c.Y);
    // ratio is the larger distance from c to an extent edge over the smaller, and keepLow picks
    // the side toward the nearer edge. Example: X extent 0..10 with c.X = 2 gives 8 / 2 = 4 and
    // keeps 0..2. A zero low distance gives 0 and keeps the low side; a zero high distance gives
    // 1.7e308.
    auto ratio = [](double lo, double hi, bool& keepLow) {
      if (lo == 0) {
        keepLow = true;
        return 0.0;
      }
      if (hi == 0) {
        keepLow = false;
        return 1.7e308;
      }
      if (lo > hi) {
        keepLow = false;
        return lo / hi;
      }
      keepLow = true;
      return hi / lo;
    };
    bool lowX, lowY;
    const double rx = ratio(a, b, lowX), ry = ratio(d1, d2, lowY);
    const bool changedX = rx != prevRx, changedY = ry != prevRy;
    prevRx = rx;
    prevRy = ry;
    TGIS_Extent slab = e;
    // The axis where c sits most off-centre is cut. X is taken only if its ratio changed since the
    // last round or Y's did not either, so a stuck X ratio lets Y be cut.
    if (rx > ry && (changedX || !changedY)) {
      if (lowX)
        slab.XMax = c.X;
      else
        slab.XMin = c.X;
    } else {
      if (lowY)
        slab.YMax = c.Y;
      else
        slab.YMin = c.Y;
    }
    // The piece is clipped as for drawing. An empty clip gives no piece and ends the search with
    // the current c.
    auto next = s->getIntersectInternal(slab, true);
    if (!next) return c;
    // A piece grown past the limit also ends the search.
    if (next->GetNumPoints() > POINT_ON_SHAPE_GROWTH * GetNumPoints() + POINT_ON_SHAPE_MARGIN)
      return c;
    piece = std::move(next);
    c = piece->Centroid();
    if (GisIsPointInsidePolygon(c, piece.get())) return c;
  }
  return c;
}

// Direction in radians, 0 to 2π, from the first point toward the second of the first part. With
// fromEnd it runs from the last point toward the one before it in the last part. Example: (0,0)
// then (0,1) gives π/2; from the end, last (0,1) after (0,0) gives 3π/2. Fewer than two points
// give 0.
double TGIS_Shape::GetAngle(bool fromEnd) const {
  const int32_t parts = GetNumParts();
  if (parts == 0) return 0;
  const int32_t part = fromEnd ? parts - 1 : 0;
  const int32_t n = GetPartSize(part);
  if (n < 2) return 0;
  const TGIS_Point a = fromEnd ? GetPoint(part, n - 1) : GetPoint(part, 0);
  const TGIS_Point b = fromEnd ? GetPoint(part, n - 2) : GetPoint(part, 1);
  double r = std::atan2(b.Y - a.Y, b.X - a.X);
  if (r < 0) r += 2 * std::numbers::pi;
  return r;
}

// ============================================================ split, join, reverse

TGIS_ShapeResult TGIS_Shape::asNewResult(std::unique_ptr<TGIS_Shape> r, bool asNew) {
  TGIS_ShapeResult res;
  if (asNew) {
    res.Shape = r.get();
    res.Owned = std::move(r);
    return res;
  }
  if (r) CopyGeometry(r.get());
  res.Shape = this;
  return res;
}

// Only a shape with two or more parts splits; otherwise the list is empty. Each non-empty part
// becomes a copy of this shape, reset and filled with that part's points and heights.
std::vector<std::unique_ptr<TGIS_Shape>> TGIS_Shape::Split() {
  std::vector<std::unique_ptr<TGIS_Shape>> list;
  if (GetNumParts() <= 1) return list;
  ScopedLock lock(this, gisLockProjection);
  for (int32_t p = 0; p < GetNumParts(); ++p) {
    const int32_t n = GetPartSize(p);
    if (n <= 0) continue;
    auto c = CreateCopy();
    {
      ScopedLock lc(c.get(), gisLockProjection);
      c->Reset();
      c->AddPart();
      for (int32_t i = 0; i < n; ++i) c->AddPoint3D(GetPoint3D(p, i));
    }
    list.push_back(std::move(c));
  }
  return list;
}

// The result takes the kind and layer of shape, not of this one. A null shape, or a kind other
// than multipoint, arc or polygon, gives an empty result. This shape's parts come first, then
// shape's.
TGIS_ShapeResult TGIS_Shape::Join(const TGIS_Shape* shape, bool asNew) {
  if (!shape) return {};
  const TGIS_ShapeType t = shape->getShapeType();
  if (t != gisShapeTypeMultiPoint && t != gisShapeTypeArc && t != gisShapeTypePolygon) return {};
  auto r = newOfKind(t, shape->getLayer(), 0);
  // Heights of either shape are kept (the other's points at height 0).
  r->setIs3D(Is3D_ || shape->getIs3D());
  {
    ScopedLock lr(r.get(), gisLockInternal);
    ScopedLock lt(this, gisLockInternal);
    bool any = false;
    TGIS_Point last{};
    for (int32_t p = 0; p < GetNumParts(); ++p) {
      const int32_t n = GetPartSize(p);
      if (n <= 0) continue;
      r->AddPart();
      for (int32_t i = 0; i < n; ++i) {
        const TGIS_Point3D q = GetPoint3D(p, i);
        last = {q.X, q.Y};
        r->AddPoint3D(q);
        any = true;
      }
    }
    for (int32_t p = 0; p < shape->GetNumParts(); ++p) {
      const int32_t n = shape->GetPartSize(p);
      if (n <= 0) continue;
      // For a multipoint or arc, shape's first part continues this shape's last part when it
      // starts exactly at the last point added; that point is then added a second time. Polygon
      // rings always stay separate.
      const bool continues = p == 0 && any && t != gisShapeTypePolygon &&
                             GisPoint2Point(shape->GetPoint(p, 0), last) == 0;
      if (!continues) r->AddPart();
      for (int32_t i = 0; i < n; ++i) r->AddPoint3D(shape->GetPoint3D(p, i));
    }
  }
  return asNewResult(std::move(r), asNew);
}

// Parts come out last first, each with its points reversed. A point shape gives an empty result. r
// is a copy of this shape emptied by Reset.
TGIS_ShapeResult TGIS_Shape::Reverse(bool asNew) {
  if (ShapeType_ == gisShapeTypePoint) return {};
  auto r = CreateCopy();
  r->Reset();
  {
    ScopedLock lr(r.get(), gisLockInternal);
    ScopedLock lt(this, gisLockInternal);
    for (int32_t p = GetNumParts() - 1; p >= 0; --p) {
      const int32_t n = GetPartSize(p);
      if (n <= 0) continue;
      r->AddPart();
      for (int32_t i = n - 1; i >= 0; --i) r->AddPoint3D(GetPoint3D(p, i));
    }
  }
  return asNewResult(std::move(r), asNew);
}

// ============================================================ simplify, smooth

TGIS_ShapeResult TGIS_Shape::Simplify(double tolerance, bool asNew) {
  // Other kinds are not simplified: asNew gives an empty result, otherwise this shape is returned
  // as is.
  if (ShapeType_ != gisShapeTypeArc && ShapeType_ != gisShapeTypePolygon) {
    if (asNew) return {};
    return {nullptr, this};
  }
  // Tolerance is compared squared against squared distances.
  const double q = tolerance * tolerance;
  auto r = newOfKind(ShapeType_, Layer_, 0);
  // The vertices kept keep their heights.
  r->setIs3D(Is3D_);
  {
    ScopedLock lr(r.get(), gisLockExtent);
    std::vector<char> mark;
    std::vector<std::pair<size_t, size_t>> spans;
    for (int32_t p = 0; p < GetNumParts(); ++p) {
      // Every part gets a result part, even an empty one, so part indexes stay aligned.
      r->AddPart();
      const auto pts = partPoints(*this, p);
      if (pts.empty()) continue;
      auto height = [&](size_t i) { return Is3D_ ? GetPoint3D(p, int32_t(i)).Z : 0.0; };
      // Radial pre-pass.
      std::vector<TGIS_Point> k{pts[0]};
      std::vector<double> kz{height(0)};
      // A point is kept only when at least tolerance from the last kept one. The last point is
      // appended if it was dropped, and a one-point part starts as kept so it is not added twice.
      // Example, tolerance 1: (0,0),(0.5,0),(2,0),(2.3,0) keeps (0,0) and (2,0), then appends
      // (2.3,0).
      bool lastKept = pts.size() == 1;
      for (size_t i = 1; i < pts.size(); ++i) {
        lastKept = dist2(pts[i], k.back()) >= q;
        if (lastKept) {
          k.push_back(pts[i]);
          kz.push_back(height(i));
        }
      }
      if (!lastKept) {
        k.push_back(pts.back());
        kz.push_back(height(pts.size() - 1));
      }
      // Douglas-Peucker on an explicit stack of spans.
      const size_t m = k.size();
      // First and last points always stay. spans holds the (first, last) index pairs still to
      // test.
      mark.assign(m, 0);
      mark[0] = mark[m - 1] = 1;
      spans.clear();
      // Two points or fewer leave nothing between the ends to test.
      if (m > 2) spans.push_back({0, m - 1});
      while (!spans.empty()) {
        const auto [i, j] = spans.back();
        spans.pop_back();
        if (j <= i + 1) continue;
        const double vx = k[j].X - k[i].X, vy = k[j].Y - k[i].Y;
        const double vv = vx * vx + vy * vy;
        double best = 0;
        size_t at = 0;
        // Distance of each inner point to the segment k[i]-k[j], its projection clamped to the
        // ends.
        for (size_t s = i + 1; s < j; ++s) {
          const double t = (k[s].X - k[i].X) * vx + (k[s].Y - k[i].Y) * vy;
          TGIS_Point ref;
          if (t <= 0)
            ref = k[i];
          else if (t >= vv)
            ref = k[j];
          else
            ref = {k[i].X + vx * t / vv, k[i].Y + vy * t / vv};
          const double d = dist2(k[s], ref);
          if (d > best) {
            best = d;
            at = s;
          }
        }
        // The farthest point is kept, and both halves tested, when it lies beyond tolerance. at
        // stays 0 when every inner point is on the segment. Continuing the example, (2,0) lies on
        // (0,0)-(2.3,0), so the part becomes (0,0),(2.3,0).
        if (at != 0 && best > q) {
          mark[at] = 1;
          spans.push_back({at, j});
          spans.push_back({i, at});
        }
      }
      // Kept points go out in their original order with their heights.
      for (size_t i = 0; i < m; ++i)
        if (mark[i]) r->AddPoint3D({k[i].X, k[i].Y, kz[i], 0});
    }
  }
  return asNewResult(std::move(r), asNew);
}

// Each segment between consecutive points is replaced by a Catmull-Rom curve of segments pieces.
// The result is built from plain 2D points, so heights are not carried over.
TGIS_ShapeResult TGIS_Shape::Smooth(int32_t segments, bool asNew) {
  if (ShapeType_ != gisShapeTypeArc && ShapeType_ != gisShapeTypePolygon) {
    if (asNew) return {};
    return {nullptr, this};
  }
  auto r = newOfKind(ShapeType_, Layer_, 0);
  {
    ScopedLock lr(r.get(), gisLockProjection);
    for (int32_t p = 0; p < GetNumParts(); ++p) {
      const auto pts = partPoints(*this, p);
      const size_t n = pts.size();
      r->AddPart();
      if (n < 2) continue;
      // Q pads the points with one control point before and one after. An arc repeats its end
      // points. A ring whose last point repeats its first takes the point before the closing one
      // and the point after the start, so the curve runs smoothly through the join.
      std::vector<TGIS_Point> Q(n + 2);
      for (size_t i = 0; i < n; ++i) Q[i + 1] = pts[i];
      if (ShapeType_ == gisShapeTypeArc) {
        Q[0] = Q[1];
        Q[n + 1] = Q[n];
      } else {
        Q[0] = Q[n - 1];
        Q[n + 1] = Q[2];
      }
      bool first = true;
      TGIS_Point lastAdded{};
      auto add = [&](const TGIS_Point& x) {
        r->AddPoint(x);
        lastAdded = x;
        first = false;
      };
      // Span c runs from Q[c] to Q[c + 1], that is between points c - 1 and c of the part.
      for (size_t c = 1; c + 1 <= n; ++c) {
        const TGIS_Point &P0 = Q[c - 1], &P1 = Q[c], &P2 = Q[c + 1], &P3 = Q[c + 2];
        auto curve = [&](double t, double a0, double a1, double a2, double a3) {
          return ((3 * a1 - a0 - 3 * a2 + a3) * t * t * t + (2 * a0 - 5 * a1 + 4 * a2 - a3) * t * t +
                  (a2 - a0) * t + 2 * a1) /
                 2;
        };
        // The span's start is added only when it differs from the last point added, which the
        // previous span's t = 1 point normally equals. So n points and s segments give 1 + (n - 1)
        // * s points; for example 3 and 4 give 9.
        if (first || !GisIsSamePoint(P1, lastAdded)) add(P1);
        for (int32_t i = 1; i <= segments; ++i) {
          const double t = double(i) / segments;
          add({curve(t, P0.X, P1.X, P2.X, P3.X), curve(t, P0.Y, P1.Y, P2.Y, P3.Y)});
        }
      }
    }
  }
  return asNewResult(std::move(r), asNew);
}

// ============================================================ linear referencing

double TGIS_ShapeArc::GetDistanceOnLine(const TGIS_Point& p, int32_t& side, int32_t& where,
                                        double& distance, int32_t part) const {
  double best = NO_DISTANCE, along = 0, walked = 0;
  side = 2;
  where = 2;
  int32_t bestWhere = 2, bestSide = 2;
  bool bestEnd = false;
  const int32_t first = part >= 0 ? part : 0;
  const int32_t last = part >= 0 ? std::min(part, GetNumParts() - 1) : GetNumParts() - 1;
  for (int32_t pr = first; pr <= last; ++pr) {
    const auto pts = partPoints(*this, pr);
    for (size_t k = 1; k < pts.size(); ++k) {
      const TGIS_Point a = pts[k - 1], b = pts[k];
      const double l2 = dist2(a, b), l = std::sqrt(l2);
      double d, pos;
      int32_t w, sd;
      if (l2 == 0) {
        d = GisPoint2Point(p, a);
        w = d != 0 ? 2 : 0;
        pos = 0;
      } else {
        // r is p's projection as a fraction of the segment. Below 0 the start is nearest, above 1
        // the end, otherwise the perpendicular foot.
        const double r = ((p.X - a.X) * (b.X - a.X) + (p.Y - a.Y) * (b.Y - a.Y)) / l2;
        if (r < 0) {
          d = GisPoint2Point(p, a);
          w = -1;
          pos = 0;
        } else if (r > 1) {
          d = GisPoint2Point(p, b);
          w = 1;
          pos = l;
        } else {
          d = std::fabs(((a.Y - p.Y) * (b.X - a.X) - (a.X - p.X) * (b.Y - a.Y)) / l2) * l;
          w = 0;
          pos = r * l;
        }
      }
      // Cross-product sign of p against the segment's direction. Example: a = (0,0), b = (1,0), p
      // = (0,1) gives -1.
      const double s = (b.Y - a.Y) * p.X + (a.X - b.X) * p.Y + (a.Y * b.X - b.Y * a.X);
      sd = s < 0 ? -1 : (s == 0 ? 0 : 1);
      // A zero-length segment reports side 0 when p is on it, else 2.
      if (l2 == 0) sd = w;
      // Only a strictly smaller distance wins, so of equal distances the first segment is kept.
      // Example: line (0,0),(10,0),(10,10) with p = (12,5). The second segment is 2 away on side
      // 1, giving distance 2, 10 + 5 = 15 walked and where 0.
      if (d < best) {
        best = d;
        bestWhere = w;
        bestSide = sd;
        along = walked + pos;
        bestEnd = k == 1 || k + 1 == pts.size();
      }
      walked += l;
    }
  }
  distance = best;
  side = bestSide;
  if (best == NO_DISTANCE)
    where = 2;
  else
    where = bestEnd ? bestWhere : 0;
  return along;
}

// Walks all parts' segments until the walked length reaches D, then interpolates on that segment.
// A D past the total length extends the last segment beyond its end, and a negative D extends the
// first before its start. With no segment the result is the first point, or a default point when
// the shape is empty.
TGIS_Point TGIS_ShapeArc::GetPointOnLine(double D, double offset, int32_t) const {
  double walked = 0, ls = 0;
  bool found = false, seg = false;
  TGIS_Point a{}, b{};
  if (!IsEmpty_ && GetNumParts() > 0 && GetPartSize(0) > 0) a = b = GetPoint(0, 0);
  for (int32_t p = 0; p < GetNumParts() && !found; ++p) {
    const auto pts = partPoints(*this, p);
    for (size_t k = 1; k < pts.size(); ++k) {
      a = pts[k - 1];
      b = pts[k];
      ls = GisLineLength(a, b);
      seg = true;
      if (walked + ls >= D) {
        found = true;
        break;
      }
      walked += ls;
    }
    if (!found && D <= walked) found = true;
  }
  TGIS_Point r = a;
  if (seg && ls != 0) {
    const TGIS_Point base = (found || D <= 0) ? a : b;
    r = {base.X + (b.X - a.X) * (D - walked) / ls, base.Y + (b.Y - a.Y) * (D - walked) / ls};
  }
  // offset shifts the point at right angles to the segment, positive to the right of its
  // direction. Example: segment (0,0)-(10,0) with D 5 and offset 2 gives (5,-2); along
  // (0,0)-(0,10) the same gives (2,5).
  if (offset != 0) {
    double dx, dy;
    if (a.Y != b.Y) {
      const double g = std::numbers::pi / 2 - std::atan(std::fabs(a.X - b.X) / std::fabs(a.Y - b.Y));
      dx = std::sin(g) * offset;
      dy = std::cos(g) * offset;
    } else {
      dx = 0;
      dy = offset;
    }
    r.Y = b.X >= a.X ? r.Y - dy : r.Y + dy;
    r.X = b.Y >= a.Y ? r.X + dx : r.X - dx;
  }
  return r;
}

// Copies the stretch between along-line distances from and to, counted across all parts, into a
// new arc with no layer. A part boundary inside the stretch starts a new part. to below from gives
// null, as does an empty result. A part at or past the part count instead returns the empty arc
// itself.
std::unique_ptr<TGIS_Shape> TGIS_ShapeArc::GetSegment(double from, double to, int32_t part) const {
  if (to < from) return nullptr;
  auto r = std::make_unique<TGIS_ShapeArc>(nullptr, TGIS_ShapeRecord{}, false, -1, nullptr);
  if (part >= GetNumParts()) return r;
  {
    ScopedLock lr(r.get(), gisLockExtent);
    // before means from is not yet reached, inside means vertices are being copied, done means to
    // was reached. Example: (0,0),(10,0),(10,10) with from 5 and to 15 gives (5,0),(10,0),(10,5).
    enum { before, inside, done } state = before;
    double walked = 0;
    for (int32_t p = 0; p < GetNumParts() && state != done; ++p) {
      const auto pts = partPoints(*this, p);
      if (pts.empty()) continue;
      TGIS_Point a = pts[0];
      if (state == inside) {
        r->AddPart();
        r->AddPoint(a);
      }
      for (size_t k = 1; k < pts.size() && state != done; ++k) {
        const TGIS_Point b = pts[k];
        const double ls = GisLineLength(a, b);
        auto at = [&](double d) {
          if (ls == 0) return a;
          return TGIS_Point{a.X + (b.X - a.X) * (d - walked) / ls,
                            a.Y + (b.Y - a.Y) * (d - walked) / ls};
        };
        if (state == before && from <= walked + ls) {
          r->AddPart();
          r->AddPoint(at(from));
          state = inside;
        }
        if (state == inside) {
          if (to <= walked + ls) {
            r->AddPoint(at(to));
            state = done;
          } else {
            r->AddPoint(b);
          }
        }
        a = b;
        walked += ls;
      }
    }
  }
  if (r->getIsEmpty()) return nullptr;
  return r;
}

// ============================================================ clipping

std::unique_ptr<TGIS_Shape> TGIS_Shape::getIntersectInternal(const TGIS_Extent&, bool) const {
  return nullptr;
}

// A point inside e is copied with this shape's uid and layer. The lock level depends on
// forDrawing.
std::unique_ptr<TGIS_Shape> TGIS_ShapePoint::getIntersectInternal(const TGIS_Extent& e,
                                                                  bool forDrawing) const {
  if (IsEmpty_) return nullptr;
  const TGIS_Point p = GetPoint(0, 0);
  if (!GisIsPointInsideExtent(p, e)) return nullptr;
  auto r = std::make_unique<TGIS_ShapePoint>(nullptr, TGIS_ShapeRecord{}, false, Uid_, Layer_);
  r->Lock(forDrawing ? gisLockInternal2 : gisLockInternal);
  r->AddPart();
  r->AddPoint(p);
  r->Unlock();
  return r;
}

std::unique_ptr<TGIS_Shape> TGIS_ShapeMultiPoint::getIntersectInternal(const TGIS_Extent& e,
                                                                       bool forDrawing) const {
  return clipParts(e, forDrawing);
}
std::unique_ptr<TGIS_Shape> TGIS_ShapeArc::getIntersectInternal(const TGIS_Extent& e,
                                                                bool forDrawing) const {
  return clipParts(e, forDrawing);
}
std::unique_ptr<TGIS_Shape> TGIS_ShapePolygon::getIntersectInternal(const TGIS_Extent& e,
                                                                    bool forDrawing) const {
  return clipParts(e, forDrawing);
}

// Returns a shape of the same kind, layer and uid holding what lies within e, or null when nothing
// does. The result stays locked at a level set by forDrawing while it is filled.
std::unique_ptr<TGIS_Shape> TGIS_Shape::clipParts(const TGIS_Extent& e, bool forDrawing) const {
  if (IsEmpty_) return nullptr;
  auto r = newOfKind(ShapeType_, Layer_, Uid_);
  r->Lock(forDrawing ? gisLockInternal2 : gisLockInternal);
  // When the shape lies fully within e, parts are copied whole, except that a polygon ring of two
  // or more points leaves out its last point.
  if (insideFull(*this, e)) {
    for (int32_t p = 0; p < GetNumParts(); ++p) {
      int32_t n = GetPartSize(p);
      if (n <= 0) continue;
      if (ShapeType_ == gisShapeTypePolygon && n > 1) --n;
      r->AddPart();
      for (int32_t i = 0; i < n; ++i) r->AddPoint(GetPoint(p, i));
    }
  } else if (ShapeType_ == gisShapeTypeMultiPoint) {
    // A multipoint keeps, in one part, only its points inside e, and only when the extents
    // overlap.
    if (GisIsCommonExtent(getProjectedExtent(), e)) {
      r->AddPart();
      for (int32_t i = 0; i < GetNumPoints(); ++i) {
        const TGIS_Point q = GetPoint(0, i);
        if (GisIsPointInsideExtent(q, e)) r->AddPoint(q);
      }
    }
  } else {
    // The lists of the walk are kept by the thread between calls (PointOnShape
    // clips up to 64 times running): a call nested in another, none can be
    // yet, takes lists of its own.
    thread_local ClipLists kept;
    GisKeptScratch<ClipLists> scratch(kept);
    ClipLists& lists = *scratch;
    std::vector<TGIS_Point>& pts = lists.Pts;
    std::vector<TGIS_Point>& out = lists.Out;
    // A polygon's clipped rings, laid end to end, are stored at once after
    // the walk (room made once, not grown point by point).
    std::vector<TGIS_Point>& rings = lists.Rings;
    std::vector<int32_t>& ringCounts = lists.Counts;
    for (int32_t p = 0; p < GetNumParts(); ++p) {
      getPartPoints(p, pts);
      if (pts.empty()) continue;
      out.clear();
      // The first point alone seeds the output. Inside e it is emitted itself, since its huge exit
      // parameters reach the p1 case; outside it adds at most a corner.
      clipStep(pts[0], pts[0], e, out);
      for (size_t k = 1; k < pts.size(); ++k) clipStep(pts[k - 1], pts[k], e, out);
      if (out.empty()) continue;
      if (ShapeType_ == gisShapeTypePolygon) {
        // Repeated points add nothing to a ring; dropping them keeps a ring
        // clipped again and again from growing.
        out.erase(std::unique(out.begin(), out.end(), GisIsSamePoint), out.end());
        rings.insert(rings.end(), out.begin(), out.end());
        ringCounts.push_back(static_cast<int32_t>(out.size()));
      } else {
        // Arc output is cut into runs. A pair whose midpoint is on the border runs along it and
        // ends the current part; the next inside pair opens a new part with both its points.
        bool run = false;
        for (size_t i = 1; i < out.size(); ++i) {
          const TGIS_Point mid{(out[i - 1].X + out[i].X) / 2, (out[i - 1].Y + out[i].Y) / 2};
          if (onBorder(mid, e)) {
            run = false;
            continue;
          }
          if (!run) {
            r->AddPart();
            r->AddPoint(out[i - 1]);
            run = true;
          }
          r->AddPoint(out[i]);
        }
      }
    }
    // All clipped rings are added in one call. The cast relies on newOfKind returning a
    // TGIS_ShapePolygon for a polygon.
    if (!ringCounts.empty())
      static_cast<TGIS_ShapePolygon*>(r.get())->AddPartsUnconditional(rings.data(), ringCounts.data(),
                                                                      static_cast<int32_t>(ringCounts.size()));
  }
  // The lock is released before the empty check, so a returned shape is never left locked.
  r->Unlock();
  if (r->getIsEmpty()) return nullptr;
  return r;
}
