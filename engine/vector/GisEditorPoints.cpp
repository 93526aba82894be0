// The editor's point list with undo and redo (see GisEditorPoints.h).
#include "engine/vector/GisEditorPoints.h"

#include <algorithm>

// Consecutive duplicate points are dropped, and a polygon of more than two points loses its last
// point, so A,B,C,A becomes A,B,C.
void TGIS_EditorPoints::Load(const std::vector<TGIS_Point>& part, bool polygon) {
  points_.clear();
  for (const TGIS_Point& p : part)
    if (points_.empty() || points_.back().X != p.X || points_.back().Y != p.Y)
      points_.push_back(p);
  if (polygon && points_.size() > 2) points_.pop_back();
  // An empty list leaves the active position at -1.
  active_ = std::min<int32_t>(active_, int32_t(points_.size()) - 1);
}

void TGIS_EditorPoints::ClearHistory() {
  undo_.clear();
  redo_.clear();
}

void TGIS_EditorPoints::Clear() {
  points_.clear();
  active_ = 0;
  ClearHistory();
}

void TGIS_EditorPoints::setPoint(int32_t index, const TGIS_Point& p) {
  if (index >= 0 && index < getPointCount()) points_[size_t(index)] = p;
}

// Out-of-range indexes are clamped to the first or last point instead of failing; an empty list
// yields a default point.
TGIS_Point TGIS_EditorPoints::getPoint(int32_t index) const {
  if (points_.empty()) return {};
  if (index < 0) index = 0;
  if (index >= int32_t(points_.size())) index = int32_t(points_.size()) - 1;
  return points_[size_t(index)];
}

// Every public edit goes through Perform with the point after which to act: InsertPoint(0, p)
// passes -1 and so prepends, and MovePoint(1, p) works on index 0.
void TGIS_EditorPoints::AddPoint(const TGIS_Point& p) {
  Perform(gisEditorAdd, getPointCount() - 1, p);
}
void TGIS_EditorPoints::InsertPoint(int32_t index, const TGIS_Point& p) {
  Perform(gisEditorAdd, index - 1, p);
}
void TGIS_EditorPoints::MovePoint(int32_t index, const TGIS_Point& p) {
  Perform(gisEditorMove, index - 1, p);
}
void TGIS_EditorPoints::DeletePoint(int32_t index) { Perform(gisEditorDelete, index - 1, {}); }

void TGIS_EditorPoints::record(TGIS_EditorAction action, int32_t index, const TGIS_Point& p) {
  // Any new action makes the redo history unusable, so it is dropped.
  redo_.clear();
  undo_.push_back({1, action, index, p});
}

void TGIS_EditorPoints::Perform(TGIS_EditorAction action, int32_t a, const TGIS_Point& n) {
  const int32_t count = getPointCount();
  switch (action) {
    case gisEditorAdd: {
      // With fewer than two points the new one is always appended; otherwise an index past the end
      // is clamped, so with 3 points and a = 5 the point goes at 3.
      if (count + 1 > 2) {
        if (a < 0) {
          points_.insert(points_.begin(), n);
          a = 0;
        } else {
          a = std::min(a, count - 1) + 1;
          points_.insert(points_.begin() + a, n);
        }
      } else {
        points_.push_back(n);
        a = count;  // 1 for the second point, 0 for the first
      }
      record(gisEditorAdd, a, n);
      break;
    }
    case gisEditorMove:
      if (a >= 0 && a < count) {
        const TGIS_Point old = points_[size_t(a)];
        // Stores the offset old minus new rather than the old position; apply adds or subtracts
        // it.
        record(gisEditorMove, a, {old.X - n.X, old.Y - n.Y});
        points_[size_t(a)] = n;
      }
      break;
    case gisEditorDelete:
      // The last remaining point is never deleted; the active position moves to the following
      // point, or to the new last one.
      if (count > 1 && a >= 0 && a < count) {
        record(gisEditorDelete, a, points_[size_t(a)]);
        points_.erase(points_.begin() + a);
        a = std::min(a, count - 2);
      }
      break;
    case gisEditorLocate:
      break;
  }
  // The active position takes a in every case, even an index that move or delete rejected.
  active_ = a;
}

void TGIS_EditorPoints::apply(const TGIS_EditorUndoRecord& r) {
  // Forward 1 means the record is being undone; removes is true when undoing an add or redoing a
  // delete.
  const bool invert = r.Forward == 1;
  const int32_t count = getPointCount();
  const bool removes = (r.Action == gisEditorAdd) == invert;
  switch (r.Action) {
    case gisEditorAdd:
    case gisEditorDelete:
      if (removes) {
        if (r.Index >= 0 && r.Index < count) points_.erase(points_.begin() + r.Index);
      } else {
        const int32_t at = std::clamp(r.Index, 0, count);
        points_.insert(points_.begin() + at, r.Point);
      }
      break;
    case gisEditorMove:
      if (r.Index >= 0 && r.Index < count) {
        const double s = invert ? 1 : -1;
        points_[size_t(r.Index)].X += s * r.Point.X;
        points_[size_t(r.Index)].Y += s * r.Point.Y;
      }
      break;
    default:
      break;
  }
  active_ = std::clamp(r.Index, 0, std::max(0, getPointCount() - 1));
}

void TGIS_EditorPoints::Undo() {
  if (undo_.empty()) return;
  TGIS_EditorUndoRecord r = undo_.back();
  undo_.pop_back();
  apply(r);
  // Flipping Forward makes the next apply of this record run the other way.
  r.Forward = 0;
  redo_.push_back(r);
}

void TGIS_EditorPoints::Redo() {
  if (redo_.empty()) return;
  TGIS_EditorUndoRecord r = redo_.back();
  redo_.pop_back();
  apply(r);
  r.Forward = 1;
  undo_.push_back(r);
}

// Reversing records nothing; ChangeWinding clears both histories after it.
void TGIS_EditorPoints::Reverse() { std::reverse(points_.begin(), points_.end()); }
