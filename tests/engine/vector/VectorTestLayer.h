// A plain layer for the shape tests: projection is a fixed shift (so tests
// see whether a point was projected), an extent, a modified flag, an optional
// R-tree and a store of editable copies sorted by uid.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/vector/GisRTree.h"
#include "engine/vector/GisShape.h"

class TestLayer : public TGIS_LayerVectorContract {
public:
  double ShiftX = 0, ShiftY = 0;
  TGIS_Extent Extent = GisNoWorld();
  bool Modified = false;
  bool UseRTree = false;
  std::unique_ptr<TGIS_RTree> Tree;
  std::vector<std::unique_ptr<TGIS_Shape>> Store;
  const TGIS_Shape* Current = nullptr;
  int32_t CursorPos = 0;
  int SetExtentCalls = 0;

  TGIS_Point Project(const TGIS_Point& p) const override { return {p.X + ShiftX, p.Y + ShiftY}; }
  TGIS_Point Unproject(const TGIS_Point& p) const override { return {p.X - ShiftX, p.Y - ShiftY}; }
  TGIS_Extent projectExtent(const TGIS_Extent& e) const override {
    return {e.XMin + ShiftX, e.YMin + ShiftY, e.XMax + ShiftX, e.YMax + ShiftY};
  }
  TGIS_Extent getExtent() const override { return Extent; }
  void setExtent(const TGIS_Extent& e) override {
    Extent = e;
    ++SetExtentCalls;
  }
  void setIsModified(bool m) override { Modified = m; }
  bool getUseRTree() const override { return UseRTree; }
  void setUseRTree(bool u) override { UseRTree = u; }
  TGIS_RTree* getRTree() override { return Tree.get(); }
  // Linear search; null when no stored shape has the uid.
  TGIS_Shape* getShapePos(int32_t uid) override {
    for (auto& s : Store)
      if (s->getUid() == uid) return s.get();
    return nullptr;
  }
  // Store stays sorted by uid, so the last one is the largest: uids 1, 2, 5 give 6, and an empty
  // store gives 1.
  int32_t GetNewUid() override { return Store.empty() ? 1 : Store.back()->getUid() + 1; }
  TGIS_Shape* storeEditable(std::unique_ptr<TGIS_Shape> copy, const TGIS_Shape* source) override {
    // Insert before the first shape whose uid is not smaller, keeping Store sorted; a duplicate
    // uid lands before the existing shape.
    auto at = std::lower_bound(Store.begin(), Store.end(), copy->getUid(),
                               [](const auto& s, int32_t uid) { return s->getUid() < uid; });
    const int32_t pos = int32_t(at - Store.begin());
    // A cursor at or after the insertion point moves up one so it still names the same shape:
    // cursor 2 with an insert at 1 becomes 3.
    if (CursorPos >= pos) ++CursorPos;
    TGIS_Shape* raw = copy.get();
    Store.insert(at, std::move(copy));
    // A copy of the current shape takes its place, and the cursor moves to the copy's slot.
    if (source == Current) {
      Current = raw;
      CursorPos = pos;
    }
    return raw;
  }
};
