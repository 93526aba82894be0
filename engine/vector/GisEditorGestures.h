// The shape editor's mouse gestures over its point list: a press on a vertex
// locates it (or, on the active one, deletes it), a press elsewhere adds a
// point after the nearest segment or after the active point, a drag from a
// vertex moves it. Positions are pixels; the owner converts them to the map.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/core/GisTypes.h"
#include "engine/vector/GisEditorPoints.h"

enum TGIS_EditorMode : uint8_t {
  gisEditorModeDefault,
  gisEditorModeReversed,
  gisEditorModeNearestPoint,
  gisEditorModeAfterActivePoint
};

class TGIS_EditorGestures {
public:
  TGIS_EditorPoints Points;
  bool Polygon = false;      // the closing segment counts for the nearest segment
  bool PointShape = false;   // a point shape takes no added points
  TGIS_EditorMode Mode = gisEditorModeDefault;
  int32_t MinMovePixels = 5;
  double Zoom = 1;           // pixels per map unit
  std::function<TGIS_Point(const TPoint&)> ScreenToMap;
  // Called after an action was performed (the editor rebuilds its shape).
  std::function<void()> OnChange;

  void MouseBegin(const TPoint& s, bool nearest);
  void MouseMove(const TPoint& p);
  void MouseEnd(const TPoint& e);

  // Forgets a gesture under way.
  void Reset() {
    action_ = gisEditorLocate;
    vertexHit_ = false;
    pressed_ = false;
  }

  TGIS_EditorAction getPendingAction() const { return action_; }
  bool getPressed() const { return pressed_; }

private:
  TGIS_EditorAction action_ = gisEditorLocate;
  bool vertexHit_ = false;
  bool pressed_ = false;
  TPoint press_{};
};
