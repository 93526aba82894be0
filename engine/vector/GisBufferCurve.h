// The buffer as one raw offset curve: the offset lines of a shape with
// round joins and caps (or circles round points) laid out as closed rings,
// noded against themselves once, and the region where those rings wind at
// least once round kept as the result.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/GisTypes.h"

namespace gis_buffer {

// Closed rings laid end to end, without closing points.
struct RingSet {
  std::vector<TGIS_Point> Pts;
  std::vector<int32_t> Counts;
};

// Raw offset curves of distance d, with n segments a quadrant: the circle
// vertices sit at the fixed angles k * 90 / n degrees of one template, the
// offsets of a segment at its own direction. Every ring runs
// counter-clockwise round what it covers: a point's circle, and a line's
// right side forward, the cap round its end, its left side back and the cap
// round its start. A join turns round the outer side of a bend on the
// circle and goes through the vertex on the inner side: the loop that
// makes lies within the distance of the vertex and only winds once more
// round what is covered anyway. Where a segment's offset leaves the circle
// (after a bend's outer side, at both back corners of the first segment)
// the curve keeps the corner that the segment's rectangle cuts from the
// circle step it starts in, so that what it winds round matches the
// union of the circles round the first point and the segments' pieces
// (rectangles closed by a half circle at their end).
class OffsetCurves {
public:
  OffsetCurves(int32_t n, double d);
  void addCircle(const TGIS_Point& c, RingSet& out) const;
  // The line through count points; repeated consecutive points are skipped
  // (a line of one distinct point is its circle).
  void addLine(const TGIS_Point* pts, int32_t count, RingSet& out) const;
  // Called after every few thousand points laid out: false stops the
  // laying out (what was laid out then is to be dropped; stopped() tells).
  void setPause(std::function<bool()> pause) { pause_ = std::move(pause); }
  bool stopped() const { return stopped_; }

private:
  struct Frame {
    TGIS_Point P;     // start of the segment
    double K;         // direction as a template index (0 .. 4n)
    TGIS_Point Right; // offset to its right
  };
  void side(const std::vector<Frame>& f, const TGIS_Point& end, bool forward, std::vector<TGIS_Point>& out) const;
  void arc(const TGIS_Point& c, double k1, double k2, std::vector<TGIS_Point>& out) const;
  const TGIS_Point& tplAt(int64_t k) const;
  static bool chordCut(const TGIS_Point& a, const TGIS_Point& b, const TGIS_Point& ahead, TGIS_Point& x);

  // A chance to stop after `items` points more: false once stopped.
  bool pause(int64_t items) const;

  int32_t n_;
  double d_;
  std::vector<TGIS_Point> tpl_;
  std::function<bool()> pause_;
  mutable int64_t paced_ = 0;
  mutable bool stopped_ = false;
};

// Two ring sets, the raw curve and the region, kept by the thread for its
// next buffer (their pages are then touched once, not once a call); a
// buffer made meanwhile (from a progress callback) gets sets of its own.
// Both start empty.
class RingLease {
public:
  RingLease();
  ~RingLease();
  RingLease(const RingLease&) = delete;
  RingLease& operator=(const RingLease&) = delete;
  RingSet& raw();
  RingSet& region();

private:
  struct Kept;
  Kept* k_ = nullptr;
  std::unique_ptr<Kept> own_;
};

// The region where the rings wind round at least once (a counter-clockwise
// ring counts one inside), as outer rings clockwise, each followed by its
// holes counter-clockwise. Rings of an area not above `tolerance` are left
// out; rings of an area below `checkArea` (too small to hold a ring of
// their own) are kept only when the winding at a point inside agrees.
// Points are snapped to 2^-44 of the largest coordinate (lay the curve out
// round its own centre, so that this follows its size); when that is more
// than 16 times `distanceQuantum` (a curve huge beside its distance), to
// `distanceQuantum` but no finer than 2^-52 of the largest coordinate; or
// to `leastQuantum` when that is coarser (the rounding the points carry
// from where the shape lies). A ring that would pass one node twice (the
// region touching itself there) comes out as a ring for each loop.
// `tick` (done, all) is called now and then, after a bounded amount of work
// wherever the time goes, and answers false to stop: the answer is then
// false. Before the work is known (while the outline may yet be found
// crowded) it is called at (0, 0): a chance to stop that shows no progress. An outline that crosses itself too often to node at
// once (the pairs of edges whose boxes its grid cells would compare are
// many more than its edges) is refused before any tick: `crowded` is set
// and the answer is false. A cell of many edges (a round end of many short
// steps in a cell sized by the long edges beside it) is swept along one
// axis, so only the pairs whose spans overlap there count.
bool WindingRegion(const RingSet& in, double tolerance, double checkArea, double leastQuantum,
                   double distanceQuantum, RingSet& out, bool& crowded,
                   const std::function<bool(int64_t, int64_t)>& tick);

// The pairs of edges the last WindingRegion on this thread tested for a
// crossing (the work of its noding; those whose boxes do not meet are
// passed by uncounted).
int64_t WindingPairsCompared();

}  // namespace gis_buffer
