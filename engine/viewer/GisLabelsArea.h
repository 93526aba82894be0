// The label register of one viewer: the screen areas labels already took in
// the current paint (in map units) and the label texts already drawn, so
// that labels do not overlap and a text is not repeated where duplicates
// are unwanted. The viewer clears it whenever the screen is drawn anew.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/core/GisGdi.h"
#include "engine/core/GisTypes.h"

class TGIS_Viewer;

class TGIS_LabelsArea : public TObject {
public:
  explicit TGIS_LabelsArea(TGIS_Viewer* viewer);

  // True when the text was recorded since the last Reset (ignoring case).
  bool IsDuplicated(const std::string& text) const;
  void AddDuplicated(const std::string& text);

  // Reserves a label area; true means the label may be drawn there. An
  // area equal to a stored one within half a pixel counts as the same
  // label's, unless an earlier stored area overlaps it first.
  bool Allocate(const TGIS_Extent& extent);
  // The bounding box of four corners (a turned label) to Allocate.
  bool AllocateEx(const TGIS_Point& p1, const TGIS_Point& p2, const TGIS_Point& p3,
                  const TGIS_Point& p4);
  void Reset();

  // Size of the text laid out in (0, 0, size) without drawing.
  TPoint TextExtent(TGIS_GDI& gdi, const std::string& text, TPoint size,
                    TGIS_LabelAlignment alignment);
  // Draws the text in the rectangle; returns the rectangle as laid out.
  TRect TextOut(TGIS_GDI& gdi, const std::string& text, const TRect& rect, bool flag,
                TGIS_LabelAlignment alignment);

  // Stored areas, in the order allocated (for tests and arc labels).
  const std::vector<TGIS_Extent>& getExtents() const { return extents_; }

private:
  struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  TGIS_Viewer* viewer_;
  std::set<std::string, NoCase> texts_;
  std::vector<TGIS_Extent> extents_;
};

// DrawText layout code of a label alignment.
int32_t GisLabelAlignmentCode(TGIS_LabelAlignment alignment);
