// Record makers, extent algebra, point and segment measures.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/core/GisDefs.h"

// Builds point, extent and screen records and measures them: extent tests, union and intersection,
// point and segment distances, nearest points, rotation, compass names and a circle through three
// points. An extent is empty when on some axis its max is not at least its min, which is how
// GisNoWorld builds one, and GisMaxExtent skips such an operand. Segment measures share two
// helpers: project gives where the perpendicular from a point meets the line as a fraction r of
// the segment, and segmentsMeet uses the signs of turns to find crossing or touching segments.
// Comparisons are exact, with no tolerance.
TGIS_Point GisPoint(double x, double y) { return {x, y}; }
TGIS_Point3D GisPoint3D(double x, double y, double z, double m) { return {x, y, z, m}; }
TGIS_Point3D GisPoint3DFrom2D(const TGIS_Point& p) { return {p.X, p.Y, 0, 0}; }
TGIS_Point GisPoint2DFrom3D(const TGIS_Point3D& p) { return {p.X, p.Y}; }
TGIS_Extent GisExtent(double xmin, double ymin, double xmax, double ymax) {
  return {xmin, ymin, xmax, ymax};
}
TGIS_Extent3D GisExtent3D(double xmin, double ymin, double zmin, double xmax, double ymax,
                          double zmax) {
  return {xmin, ymin, zmin, xmax, ymax, zmax};
}
TGIS_Extent3D GisExtent3DFrom2D(const TGIS_Extent& e) {
  // Z is opened to the full -GIS_MAX_DOUBLE..GIS_MAX_DOUBLE range, so the 3D extent holds every
  // height over the 2D area.
  return {e.XMin, e.YMin, -GIS_MAX_DOUBLE, e.XMax, e.YMax, GIS_MAX_DOUBLE};
}
TGIS_Extent GisExtent2DFrom3D(const TGIS_Extent3D& e) { return {e.XMin, e.YMin, e.XMax, e.YMax}; }
// Max below min on both axes, so GisIsNoWorld reports it empty and GisMaxExtent returns the other
// operand in its place.
TGIS_Extent GisNoWorld() { return {1, 1, -1, -1}; }
TGIS_Extent3D GisNoWorld3D() { return {1, 1, 1, -1, -1, -1}; }
// GisIsWholeWorld only asks for bounds beyond a tenth of GIS_MAX_DOUBLE, so this extent and any
// near it count as the whole world.
TGIS_Extent GisWholeWorld() {
  return {-GIS_MAX_DOUBLE, -GIS_MAX_DOUBLE, GIS_MAX_DOUBLE, GIS_MAX_DOUBLE};
}
TGIS_Extent3D GisWholeWorld3D() {
  return {-GIS_MAX_DOUBLE, -GIS_MAX_DOUBLE, -GIS_MAX_DOUBLE,
          GIS_MAX_DOUBLE,  GIS_MAX_DOUBLE,  GIS_MAX_DOUBLE};
}
// Centre as min plus half the size, e.g. X from 2 to 6 gives 2 + 4 / 2 = 4.
TGIS_Point GisCenterPoint(const TGIS_Extent& e) {
  return {e.XMin + (e.XMax - e.XMin) / 2, e.YMin + (e.YMax - e.YMin) / 2};
}
// With a NaN operand the comparison is false and the second argument is returned, the same in
// GisDMax.
double GisDMin(double a, double b) { return a < b ? a : b; }
double GisDMax(double a, double b) { return a > b ? a : b; }
TPoint ConvertPoint(int32_t x, int32_t y) { return {x, y}; }
TRect ConvertRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return {left, top, right, bottom};
}

bool GisIsSamePoint(const TGIS_Point& a, const TGIS_Point& b) { return a.X == b.X && a.Y == b.Y; }
// M is not compared, so points differing only in M count as the same.
bool GisIsSamePoint3D(const TGIS_Point3D& a, const TGIS_Point3D& b) {
  return a.X == b.X && a.Y == b.Y && a.Z == b.Z;
}
bool GisIsSameExtent(const TGIS_Extent& a, const TGIS_Extent& b) {
  return a.XMin == b.XMin && a.YMin == b.YMin && a.XMax == b.XMax && a.YMax == b.YMax;
}
bool GisIsSameExtent3D(const TGIS_Extent3D& a, const TGIS_Extent3D& b) {
  return a.XMin == b.XMin && a.YMin == b.YMin && a.ZMin == b.ZMin && a.XMax == b.XMax &&
         a.YMax == b.YMax && a.ZMax == b.ZMax;
}
// Written as "not (max >= min)" so that a NaN bound counts as empty.
bool GisIsNoWorld(const TGIS_Extent& e) { return !(e.XMax >= e.XMin) || !(e.YMax >= e.YMin); }
bool GisIsNoWorld3D(const TGIS_Extent3D& e) {
  return !(e.XMax >= e.XMin) || !(e.YMax >= e.YMin) || !(e.ZMax >= e.ZMin);
}
bool GisIsWholeWorld(const TGIS_Extent& e) {
  const double t = GIS_MAX_DOUBLE / 10;
  return e.XMin < -t && e.YMin < -t && e.XMax > t && e.YMax > t;
}
bool GisIsWholeWorld3D(const TGIS_Extent3D& e) {
  const double t = GIS_MAX_DOUBLE / 10;
  return e.XMin < -t && e.YMin < -t && e.ZMin < -t && e.XMax > t && e.YMax > t && e.ZMax > t;
}
// Closed test: extents that only touch count as common, e.g. X from 0 to 1 and from 1 to 2 share X
// = 1.
bool GisIsCommonExtent(const TGIS_Extent& a, const TGIS_Extent& b) {
  return a.XMin <= b.XMax && a.XMax >= b.XMin && a.YMin <= b.YMax && a.YMax >= b.YMin;
}
bool GisIsCommonExtent3D(const TGIS_Extent3D& a, const TGIS_Extent3D& b) {
  return a.XMin <= b.XMax && a.XMax >= b.XMin && a.YMin <= b.YMax && a.YMax >= b.YMin &&
         a.ZMin <= b.ZMax && a.ZMax >= b.ZMin;
}
// True when a lies inside b, borders included; the order of the arguments matters.
bool GisIsContainExtent(const TGIS_Extent& a, const TGIS_Extent& b) {
  return a.XMin >= b.XMin && a.XMax <= b.XMax && a.YMin >= b.YMin && a.YMax <= b.YMax;
}
bool GisIsContainExtent3D(const TGIS_Extent3D& a, const TGIS_Extent3D& b) {
  return a.XMin >= b.XMin && a.XMax <= b.XMax && a.YMin >= b.YMin && a.YMax <= b.YMax &&
         a.ZMin >= b.ZMin && a.ZMax <= b.ZMax;
}

// Union; an empty operand is ignored, so GisMaxExtent(GisNoWorld(), e) gives e, and two empty
// operands give b.
TGIS_Extent GisMaxExtent(const TGIS_Extent& a, const TGIS_Extent& b) {
  if (GisIsNoWorld(a)) return b;
  if (GisIsNoWorld(b)) return a;
  return {GisDMin(a.XMin, b.XMin), GisDMin(a.YMin, b.YMin), GisDMax(a.XMax, b.XMax),
          GisDMax(a.YMax, b.YMax)};
}
TGIS_Extent3D GisMaxExtent3D(const TGIS_Extent3D& a, const TGIS_Extent3D& b) {
  if (GisIsNoWorld3D(a)) return b;
  if (GisIsNoWorld3D(b)) return a;
  return {GisDMin(a.XMin, b.XMin), GisDMin(a.YMin, b.YMin), GisDMin(a.ZMin, b.ZMin),
          GisDMax(a.XMax, b.XMax), GisDMax(a.YMax, b.YMax), GisDMax(a.ZMax, b.ZMax)};
}
// Intersection, e.g. X from 0 to 4 and from 2 to 6 gives 2 to 4; disjoint inputs give a zero
// extent at the origin, which GisIsNoWorld does not report as empty.
TGIS_Extent GisCommonExtent(const TGIS_Extent& a, const TGIS_Extent& b) {
  if (!GisIsCommonExtent(a, b)) return {0, 0, 0, 0};
  return {GisDMax(a.XMin, b.XMin), GisDMax(a.YMin, b.YMin), GisDMin(a.XMax, b.XMax),
          GisDMin(a.YMax, b.YMax)};
}
TGIS_Extent3D GisCommonExtent3D(const TGIS_Extent3D& a, const TGIS_Extent3D& b) {
  if (!GisIsCommonExtent3D(a, b)) return {0, 0, 0, 0, 0, 0};
  return {GisDMax(a.XMin, b.XMin), GisDMax(a.YMin, b.YMin), GisDMax(a.ZMin, b.ZMin),
          GisDMin(a.XMax, b.XMax), GisDMin(a.YMax, b.YMax), GisDMin(a.ZMax, b.ZMax)};
}
// No absolute value is taken, so an empty extent can give a positive area: GisNoWorld gives (-2) *
// (-2) = 4.
double GisExtentArea(const TGIS_Extent& e) { return (e.XMax - e.XMin) * (e.YMax - e.YMin); }
double GisExtentArea3D(const TGIS_Extent3D& e) { return GisExtentArea(GisExtent2DFrom3D(e)); }
// A 2D extent has no height, so its volume is always 0.
double GisExtentCubature(const TGIS_Extent&) { return 0; }
double GisExtentCubature3D(const TGIS_Extent3D& e) {
  return (e.XMax - e.XMin) * (e.YMax - e.YMin) * (e.ZMax - e.ZMin);
}

double GisLineLength(const TGIS_Point& a, const TGIS_Point& b) {
  return std::sqrt((b.X - a.X) * (b.X - a.X) + (b.Y - a.Y) * (b.Y - a.Y));
}
double GisPoint2Point(const TGIS_Point& a, const TGIS_Point& b) { return GisLineLength(a, b); }

namespace {
// Projection parameter r of p on ab and the length squared; false when a = b.
bool project(const TGIS_Point& a, const TGIS_Point& b, const TGIS_Point& p, double& r,
             double& l2) {
  // Equal ends would make l2 zero and the division below meaningless, so callers fall back to the
  // point a.
  if (GisIsSamePoint(a, b)) return false;
  l2 = (b.X - a.X) * (b.X - a.X) + (b.Y - a.Y) * (b.Y - a.Y);
  // r is the dot product of p - a and b - a over l2: a = (0,0), b = (4,0), p = (1,3) give r = 4 /
  // 16 = 0.25, so the foot is (1,0); r from 0 to 1 means the foot lies on the segment.
  r = ((a.Y - p.Y) * (a.Y - b.Y) - (a.X - p.X) * (b.X - a.X)) / l2;
  return true;
}

// Sign of the turn a -> b -> c.
int orient(const TGIS_Point& a, const TGIS_Point& b, const TGIS_Point& c) {
  // Cross product of ab and ac: positive for a counter-clockwise turn, negative for clockwise,
  // zero when collinear.
  double v = (b.X - a.X) * (c.Y - a.Y) - (b.Y - a.Y) * (c.X - a.X);
  return v > 0 ? 1 : (v < 0 ? -1 : 0);
}
// Box test only; it decides containment just for a point already known to be collinear with ab.
bool onSegment(const TGIS_Point& a, const TGIS_Point& b, const TGIS_Point& p) {
  return std::min(a.X, b.X) <= p.X && p.X <= std::max(a.X, b.X) && std::min(a.Y, b.Y) <= p.Y &&
         p.Y <= std::max(a.Y, b.Y);
}
bool segmentsMeet(const TGIS_Point& a, const TGIS_Point& b, const TGIS_Point& c,
                  const TGIS_Point& d) {
  int o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
  // Each segment has the other's ends on opposite sides, or one end on its line, so the segments
  // cross.
  if (o1 != o2 && o3 != o4 && o1 * o2 <= 0 && o3 * o4 <= 0) {
    if (o1 != 0 || o2 != 0) return true;
  }
  // A collinear end inside the other segment's box means touching or overlapping segments,
  // including the case where all four points are collinear.
  if (o1 == 0 && onSegment(a, b, c)) return true;
  if (o2 == 0 && onSegment(a, b, d)) return true;
  if (o3 == 0 && onSegment(c, d, a)) return true;
  if (o4 == 0 && onSegment(c, d, b)) return true;
  return false;
}
}  // namespace

// Perpendicular distance when the foot falls on the segment, else the distance to the nearer end;
// a point segment gives the distance to a.
double GisLine2Point(const TGIS_Point& a, const TGIS_Point& b, const TGIS_Point& p) {
  double r, l2;
  if (!project(a, b, p, r, l2)) return GisPoint2Point(p, a);
  if (r >= 0 && r <= 1) {
    // s is the signed perpendicular offset in units of the segment length: for the example in
    // project, s = -12 / 16 = -0.75, times sqrt(16) = 4 gives 3.
    double s = ((a.Y - p.Y) * (b.X - a.X) - (a.X - p.X) * (b.Y - a.Y)) / l2;
    return std::fabs(s) * std::sqrt(l2);
  }
  return r < 0 ? GisPoint2Point(p, a) : GisPoint2Point(p, b);
}

// Segments that meet are 0 apart; otherwise the shortest gap always ends at an endpoint, so the
// smallest of the four endpoint-to-segment distances is the answer.
double GisLine2Line(const TGIS_Point& a, const TGIS_Point& b, const TGIS_Point& c,
                    const TGIS_Point& d) {
  if (segmentsMeet(a, b, c, d)) return 0;
  double r = GIS_NO_DISTANCE;
  r = std::min(r, GisLine2Point(a, b, c));
  r = std::min(r, GisLine2Point(a, b, d));
  r = std::min(r, GisLine2Point(c, d, a));
  r = std::min(r, GisLine2Point(c, d, b));
  return r;
}

// Foot of the perpendicular when it lies on the segment, else the nearer end; a point segment
// gives a.
TGIS_Point GisPointOnLine(const TGIS_Point& a, const TGIS_Point& b, const TGIS_Point& p) {
  double r, l2;
  if (!project(a, b, p, r, l2)) return a;
  if (r >= 0 && r <= 1) return {a.X + r * (b.X - a.X), a.Y + r * (b.Y - a.Y)};
  return GisPoint2Point(p, a) < GisPoint2Point(p, b) ? a : b;
}

TGIS_Point GisPointsDelta(const TGIS_Point& a, const TGIS_Point& b) { return {a.X - b.X, a.Y - b.Y}; }
TGIS_Point GisMovePoint(const TGIS_Point& a, const TGIS_Point& b) { return {a.X + b.X, a.Y + b.Y}; }
// Linear interpolation from a to b: t = 0 gives a, t = 1 gives b, t = 0.5 the midpoint; t outside
// 0..1 extends the line.
TGIS_Point GisScalePoint(const TGIS_Point& a, const TGIS_Point& b, double t) {
  return {a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t};
}
// Scales about the origin, not about another point.
TGIS_Point GisScalePoint(const TGIS_Point& a, double factor) { return {a.X * factor, a.Y * factor}; }
// M of the result is always 0, as in the other 3D point helpers below.
TGIS_Point3D GisPointsDelta3D(const TGIS_Point3D& a, const TGIS_Point3D& b) {
  return {a.X - b.X, a.Y - b.Y, a.Z - b.Z, 0};
}
TGIS_Point3D GisMovePoint3D(const TGIS_Point3D& a, const TGIS_Point3D& b) {
  return {a.X + b.X, a.Y + b.Y, a.Z + b.Z, 0};
}
TGIS_Point3D GisScalePoint3D(const TGIS_Point3D& a, const TGIS_Point3D& b, double t) {
  return {a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t, a.Z + (b.Z - a.Z) * t, 0};
}
double GisPoint2Point3D(const TGIS_Point3D&, const TGIS_Point3D&) { return GIS_NO_DISTANCE; }
double GisLine2Point3D(const TGIS_Point3D&, const TGIS_Point3D&, const TGIS_Point3D&) {
  return GIS_NO_DISTANCE;
}
double GisLine2Line3D(const TGIS_Point3D&, const TGIS_Point3D&, const TGIS_Point3D&,
                      const TGIS_Point3D&) {
  return GIS_NO_DISTANCE;
}
void GisPointOnLine3D(const TGIS_Point3D&, const TGIS_Point3D&, const TGIS_Point3D&,
                      TGIS_Point3D&) {}

// Counter-clockwise turn by angle radians about c, with Y growing upward: p = c + (1,0) and angle
// pi/2 give c + (0,1).
TGIS_Point GisRotatePoint(const TGIS_Point& c, const TGIS_Point& p, double angle) {
  const double dx = p.X - c.X, dy = p.Y - c.Y;
  const double cs = std::cos(angle), sn = std::sin(angle);
  return {c.X + dx * cs - dy * sn, c.Y + dx * sn + dy * cs};
}

// Eight 45-degree sectors, each centred on its direction; one turn is added only to negative
// input, e.g. pi/2 gives 90 degrees and "E", -pi/2 gives 270 and "W".
std::string GisRadToCompass(double angle) {
  double d = angle * 180 / std::numbers::pi;
  if (d < 0) d += 360;
  if (d < 22.5) return "N";
  if (d < 67.5) return "NE";
  if (d < 112.5) return "E";
  if (d < 157.5) return "SE";
  if (d < 202.5) return "S";
  if (d < 247.5) return "SW";
  if (d < 292.5) return "W";
  if (d < 337.5) return "NW";
  return "N";
}

// start and stop are always a full turn; on false, center and radius are left as passed.
bool GisCircleFrom3Points(const TGIS_Point& p1, const TGIS_Point& p2, const TGIS_Point& p3,
                          TGIS_Point& center, double& radius, double& start, double& stop) {
  start = 0;
  stop = 2 * std::numbers::pi;
  // Work relative to p1 for precision.
  const double bx = p2.X - p1.X, by = p2.Y - p1.Y;
  const double cx = p3.X - p1.X, cy = p3.Y - p1.Y;
  // Twice the signed area of the triangle; zero when the points are collinear.
  const double cross = bx * cy - by * cx;
  const double ab2 = bx * bx + by * by;
  const double ac2 = cx * cx + cy * cy;
  const double bc2 = (cx - bx) * (cx - bx) + (cy - by) * (cy - by);
  // The longest side squared scales the collinearity test, so it does not depend on the units of
  // the coordinates.
  const double longest2 = std::max({ab2, ac2, bc2});
  // Nearly collinear: twice the triangle's area is tiny against its longest
  // side squared (this also rejects coincident points and non-finite input).
  if (!(std::fabs(cross) > 1e-12 * longest2)) return false;
  const double d = 2 * cross;
  // Circumcentre relative to p1: (0,0), (2,0), (0,2) give cross 4, ab2 = ac2 = 4, d = 8, ux = uy =
  // 1, so center (1,1) and radius sqrt(2).
  const double ux = (cy * ab2 - by * ac2) / d;
  const double uy = (bx * ac2 - cx * ab2) / d;
  if (!std::isfinite(ux) || !std::isfinite(uy)) return false;
  center = {p1.X + ux, p1.Y + uy};
  radius = std::sqrt(ux * ux + uy * uy);
  return true;
}
