/*
 * Implements the recording backend: every primitive goes through record, which maps its points
 * through the world transform into device space, appends an operation to Ops, copies the selected
 * pen, brush, font, raster operation, background and text state into it, and adds the mapped
 * points to an open path. Callers then fill Area, Parts, Blit or Text on the returned operation.
 * Once Ops holds MaxOps entries, record returns the shared scratch operation dropped_ instead.
 * PathToRegion reduces the collected path points to their bounding box, and text is measured with
 * the fixed widths set on the object.
 */
#include "platform/GdiRecorder.h"

#include <algorithm>
#include <cmath>

namespace gdi {

// Applies the row-vector transform in double precision and rounds each coordinate with lround,
// halves away from zero. For example, M11 = 2 and Dx = 0.5 map (3, 0) to x = 6.5, which becomes 7.
// The exact comparison with the default XForm skips the arithmetic only for a transform that is
// identity in all six fields.
Point RecorderBackend::map(Point p) const {
  if (xform_ == XForm{}) return p;
  double x = p.X * double(xform_.M11) + p.Y * double(xform_.M21) + xform_.Dx;
  double y = p.X * double(xform_.M12) + p.Y * double(xform_.M22) + xform_.Dy;
  return {int32_t(std::lround(x)), int32_t(std::lround(y))};
}

void RecorderBackend::mapAll(const Point* pts, size_t count, std::vector<Point>& out) const {
  // Without a world transform the points are taken as they are, at once.
  if (xform_ == XForm{}) {
    out.assign(pts, pts + count);
    return;
  }
  out.resize(count);
  for (size_t i = 0; i < count; ++i) out[i] = map(pts[i]);
}

RecordedOp& RecorderBackend::record(const char* name, const Point* pts, size_t count) {
  // The cap is checked before anything is added, so MaxOps = 0 sends every operation to the
  // scratch.
  if (Ops.size() >= MaxOps) {
    // Past the cap nothing is kept: the one scratch operation, which
    // nobody reads, stands for it. Only an open path takes the points
    // (mapped), for its region.
    if (inPath_) {
      // Reusing dropped_.Points as the buffer keeps its capacity between dropped operations.
      mapAll(pts, count, dropped_.Points);
      pathPoints_.insert(pathPoints_.end(), dropped_.Points.begin(), dropped_.Points.end());
    }
    return dropped_;
  }
  // A small cap is taken at once (operations are large to move).
  if (Ops.empty() && MaxOps <= 1024) Ops.reserve(MaxOps);
  // emplace_back can reallocate Ops, so a reference returned by record is valid only until the
  // next record call; every caller here uses it at once.
  RecordedOp& op = Ops.emplace_back();
  op.Name = name;
  mapAll(pts, count, op.Points);
  if (inPath_) pathPoints_.insert(pathPoints_.end(), op.Points.begin(), op.Points.end());
  // The state is copied after the points, so FillRect and FrameRect can still replace Brush with
  // their own argument.
  op.Pen = pen_;
  op.Brush = brush_;
  op.Font = font_;
  op.Rop = rop_;
  op.BkMode = bkMode_;
  op.BkColor = bkColor_;
  op.TextColor = textColor_;
  op.TextAlign = textAlign_;
  op.InPath = inPath_;
  return op;
}

void RecorderBackend::LineTo(int32_t x, int32_t y) {
  // Both ends are logical coordinates and are mapped in record; the current position moves even
  // when the operation is dropped.
  record("LineTo", {position_, {x, y}});
  position_ = {x, y};
}

void RecorderBackend::Polyline(const Point* pts, size_t count) {
  record("Polyline", pts, count);
}

// A multi-part figure: all the parts' points, and the part sizes.
void RecorderBackend::recordParts(const char* name, const Point* pts, const int32_t* counts,
                                  size_t parts) {
  size_t n = 0;
  // The counts are summed to learn how many points the parts use. For example, counts {3, 4}
  // record 7 points, with Parts {3, 4}.
  for (size_t i = 0; i < parts; ++i) n += size_t(counts[i]);
  RecordedOp& op = record(name, pts, n);
  if (&op != &dropped_) op.Parts.assign(counts, counts + parts);
}

void RecorderBackend::PolyPolyline(const Point* pts, const int32_t* counts, size_t parts) {
  recordParts("PolyPolyline", pts, counts, parts);
}

void RecorderBackend::Polygon(const Point* pts, size_t count) {
  record("Polygon", pts, count);
}

void RecorderBackend::PolyPolygon(const Point* pts, const int32_t* counts, size_t parts) {
  recordParts("PolyPolygon", pts, counts, parts);
}

void RecorderBackend::Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // Area keeps the untransformed corners, while Points holds them mapped into device space.
  record("Rectangle", {{x1, y1}, {x2, y2}}).Area = {x1, y1, x2, y2};
}

void RecorderBackend::Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  record("Ellipse", {{x1, y1}, {x2, y2}}).Area = {x1, y1, x2, y2};
}

void RecorderBackend::Pie(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                          int32_t y3, int32_t x4, int32_t y4) {
  record("Pie", {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}}).Area = {x1, y1, x2, y2};
}

void RecorderBackend::FillRect(const Rect& r, const BrushDesc& brush) {
  auto& op = record("FillRect", {});
  op.Area = r;
  // The brush passed in replaces the selected brush copied by record, because these fills do not
  // use the selection.
  op.Brush = brush;
}

void RecorderBackend::FrameRect(const Rect& r, const BrushDesc& brush) {
  auto& op = record("FrameRect", {});
  op.Area = r;
  op.Brush = brush;
}

int32_t RecorderBackend::StretchDIBits(DestArea dst, SourceArea src, const void*,
                                       const DibInfo&, BlitOp op) {
  auto& o = record("StretchDIBits", {{dst.X, dst.Y}, {src.X, src.Y}});
  o.Area = {dst.X, dst.Y, dst.X + dst.Width, dst.Y + dst.Height};
  o.Blit = op;
  // The reported line count is src.Height as given; bits and info are not examined.
  return src.Height;
}

void RecorderBackend::DrawImage(const Rect& dst, const Image&, const Rect&, BlitOp op) {
  auto& o = record("DrawImage", {});
  o.Area = dst;
  o.Blit = op;
}

void RecorderBackend::DrawPicture(const Picture&, const Rect& dst) {
  record("DrawPicture", {}).Area = dst;
}

void RecorderBackend::TextOut(int32_t x, int32_t y, const std::string& utf8) {
  RecordedOp& op = record("TextOut", {{x, y}});
  // The text of an operation past the cap is not copied into the scratch.
  if (&op != &dropped_) op.Text = utf8;
}

TextMetrics RecorderBackend::GetTextMetrics() {
  TextMetrics m;
  m.Height = LineHeight;
  m.Ascent = Ascent;
  m.Descent = LineHeight - Ascent;
  m.PitchAndFamily = OutlineFont ? 4 : 0;
  m.Charset = 0;
  return m;
}

std::vector<int32_t> RecorderBackend::GetTextExtents(const std::string& utf8) {
  std::vector<int32_t> out;
  int32_t w = 0;
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = NextCodePoint(utf8, i);
    // The widths are cumulative. With CharWidth 10, WideWidth 30 and one wide character after an
    // "a", the result is {10, 40}; empty text gives an empty vector.
    w += WideChars.find(c) != std::u32string::npos ? WideWidth : CharWidth;
    out.push_back(w);
  }
  return out;
}

Region RecorderBackend::PathToRegion() {
  // The box of the path's points stands for the path.
  Region r;
  if (!pathPoints_.empty()) {
    // The box starts at the first point and grows to the extreme coordinates. Points (0,0) and
    // (10,5) give {0, 0, 10, 5}.
    Rect b{pathPoints_[0].X, pathPoints_[0].Y, pathPoints_[0].X, pathPoints_[0].Y};
    for (Point p : pathPoints_) {
      b.Left = std::min(b.Left, p.X);
      b.Top = std::min(b.Top, p.Y);
      b.Right = std::max(b.Right, p.X);
      b.Bottom = std::max(b.Bottom, p.Y);
    }
    r = Region(b);
  }
  // The points are cleared, so a second call without a new path returns an empty region.
  pathPoints_.clear();
  record("PathToRegion", {});
  return r;
}

std::vector<std::string> RecorderBackend::Names() const {
  std::vector<std::string> n;
  for (auto& op : Ops) n.push_back(op.Name);
  return n;
}

}  // namespace gdi
