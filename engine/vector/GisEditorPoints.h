// The point list of the shape editor: the edited part's vertices, the active
// position and the pending action, with unlimited undo and redo histories of
// point operations. The editor rebuilds its shape from this list after each
// change; the list itself knows nothing of shapes or windows.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/GisTypes.h"

enum TGIS_EditorAction : uint8_t { gisEditorAdd, gisEditorMove, gisEditorDelete, gisEditorLocate };

// One recorded action. Add: the added point; Delete: the deleted point;
// Move: old position - new position.
struct TGIS_EditorUndoRecord {
  uint8_t Forward = 1;  // 1 on the undo list, 0 on the redo list
  TGIS_EditorAction Action = gisEditorAdd;
  int32_t Index = 0;
  TGIS_Point Point;
};

class TGIS_EditorPoints {
public:
  // Loads a part: consecutive equal points are read once; for a polygon
  // with more than two points left the closing point is dropped. The
  // histories stay (the editor reloads its part after every change).
  void Load(const std::vector<TGIS_Point>& part, bool polygon);
  // Empties the undo and redo histories.
  void ClearHistory();
  // Empties the list and the histories; the active position becomes 0.
  void Clear();

  // The point operations; index is 1-based for Insert, Move and Delete as
  // the editor's callers give it (the active position becomes index - 1).
  void AddPoint(const TGIS_Point& p);
  void InsertPoint(int32_t index, const TGIS_Point& p);
  void MovePoint(int32_t index, const TGIS_Point& p);
  void DeletePoint(int32_t index);

  // Sets the pending action and runs it with the pending point at the
  // active position (used by the mouse gestures too).
  void Perform(TGIS_EditorAction action, int32_t active, const TGIS_Point& pending);

  void Undo();
  void Redo();
  bool getUndoState() const { return !undo_.empty(); }
  bool getRedoState() const { return !redo_.empty(); }

  const std::vector<TGIS_Point>& Points() const { return points_; }
  int32_t getPointCount() const { return int32_t(points_.size()); }
  // A negative index gives point 0.
  TGIS_Point getPoint(int32_t index) const;
  int32_t getPointPos() const { return active_; }
  void setPointPos(int32_t active) { active_ = active; }
  // Replaces a point without recording it (out of range: nothing).
  void setPoint(int32_t index, const TGIS_Point& p);
  void Reverse();

private:
  void record(TGIS_EditorAction action, int32_t index, const TGIS_Point& p);
  void apply(const TGIS_EditorUndoRecord& r);

  std::vector<TGIS_Point> points_;
  int32_t active_ = -1;
  std::vector<TGIS_EditorUndoRecord> undo_, redo_;
};
