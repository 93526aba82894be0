// The editor's mouse gestures (see GisEditorGestures.h).
#include "engine/vector/GisEditorGestures.h"

#include <cmath>

namespace {

// Divided by Zoom (pixels per map unit) to give the hit radius in map units: at Zoom 2 a vertex
// within 2.5 map units of the press is hit.
constexpr double kVertexPixels = 5;  // a press this close to a vertex hits it

double dist(const TGIS_Point& a, const TGIS_Point& b) { return std::hypot(a.X - b.X, a.Y - b.Y); }

// Distance from p to the segment a-b.
double segmentDist(const TGIS_Point& a, const TGIS_Point& b, const TGIS_Point& p) {
  const double dx = b.X - a.X, dy = b.Y - a.Y, len2 = dx * dx + dy * dy;
  if (len2 == 0) return dist(a, p);
  // Projection of p onto the line, clamped to 0..1 so the nearest point stays on the segment; the
  // zero-length case above avoids dividing by zero.
  double t = ((p.X - a.X) * dx + (p.Y - a.Y) * dy) / len2;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return dist({a.X + t * dx, a.Y + t * dy}, p);
}

}  // namespace

void TGIS_EditorGestures::MouseBegin(const TPoint& s, bool nearest) {
  switch (Mode) {
    case gisEditorModeReversed: nearest = !nearest; break;
    case gisEditorModeNearestPoint: nearest = true; break;
    case gisEditorModeAfterActivePoint: nearest = false; break;
    default: break;
  }
  press_ = s;
  pressed_ = true;
  const TGIS_Point m = ScreenToMap ? ScreenToMap(s) : TGIS_Point{double(s.X), double(s.Y)};
  // With no usable Zoom the radius is 0, and since the test below is strict no vertex can be hit.
  const double v = Zoom > 0 ? kVertexPixels / Zoom : 0;
  const auto& pts = Points.Points();
  const int32_t count = int32_t(pts.size());

  int32_t hit = -1;
  double best = v;
  for (int32_t i = 0; i < count; ++i) {
    const double d = dist(pts[size_t(i)], m);
    if (d < best) {
      best = d;
      hit = i;
    }
  }
  if (hit >= 0) {
    vertexHit_ = true;
    // A press on the vertex that is already active deletes it; a press on any other vertex only
    // makes it active.
    if (hit == Points.getPointPos()) {
      action_ = gisEditorDelete;
    } else {
      action_ = gisEditorLocate;
      Points.setPointPos(hit);
    }
    return;
  }
  vertexHit_ = false;
  action_ = gisEditorAdd;
  if (!nearest) {
    // An active position of 0 becomes -1, which Perform reads as an insert in front of the first
    // point.
    if (Points.getPointPos() == 0) Points.setPointPos(-1);
    return;
  }
  // A huge start value makes the first segment win whenever there is one.
  best = 1e305;
  int32_t active = 0;
  for (int32_t n = 0; n + 1 < count; ++n) {
    const double d = segmentDist(pts[size_t(n)], pts[size_t(n + 1)], m);
    if (d < best) {
      best = d;
      active = n;
    }
  }
  if (count > 0) {
    if (Polygon) {
      // For a polygon the closing segment last-to-first is also tried; choosing count - 1 adds the
      // point between the last and first vertices.
      if (segmentDist(pts[size_t(count - 1)], pts[0], m) < best) active = count - 1;
    } else {
      const double dl = dist(pts[size_t(count - 1)], m);
      if (dl <= best) {
        best = dl;
        active = count - 1;
      }
      // On an open line a press nearest an end point appends (count - 1) or prepends (-1); with a
      // single point both tests pass and the point goes in front.
      if (dist(pts[0], m) <= best) active = -1;
    }
  }
  Points.setPointPos(active);
}

void TGIS_EditorGestures::MouseMove(const TPoint&) {
  if (pressed_ && vertexHit_) action_ = gisEditorMove;
}

void TGIS_EditorGestures::MouseEnd(const TPoint& e) {
  if (!pressed_) return;
  pressed_ = false;
  // A drag shorter than MinMovePixels performs nothing and fires no OnChange.
  if (action_ == gisEditorMove &&
      std::hypot(double(e.X) - press_.X, double(e.Y) - press_.Y) < MinMovePixels)
    return;
  if (action_ == gisEditorAdd && PointShape) return;
  const TGIS_Point p = ScreenToMap ? ScreenToMap(e) : TGIS_Point{double(e.X), double(e.Y)};
  // A locate passes the position it just set, so Perform leaves the points alone, yet OnChange
  // still fires.
  Points.Perform(action_, Points.getPointPos(), p);
  if (OnChange) OnChange();
}
