/*
 * Keeps one viewer's label bookkeeping: a case-insensitive set of texts already drawn and a list
 * of extents already reserved, both emptied by Reset. Allocate refuses an area that sticks out of
 * the visible extent during a full paint, accepts a repeat of the first overlapping stored area
 * within half a pixel, and stores areas that overlap nothing. AllocateEx reduces four corners to
 * their bounding box before calling Allocate. TextExtent and TextOut both lay text out through the
 * GDI's DrawText with the alignment's code.
 */
#include "engine/viewer/GisLabelsArea.h"

#include <cmath>

#include "engine/viewer/GisViewer.h"

// Comparing upper-cased copies makes the set treat texts that differ only in case as one entry,
// which is what lets IsDuplicated ignore case.
bool TGIS_LabelsArea::NoCase::operator()(const std::string& a, const std::string& b) const {
  return GisUpperCase(a) < GisUpperCase(b);
}

TGIS_LabelsArea::TGIS_LabelsArea(TGIS_Viewer* viewer) : viewer_(viewer) {}

bool TGIS_LabelsArea::IsDuplicated(const std::string& text) const {
  return texts_.count(text) > 0;
}

void TGIS_LabelsArea::AddDuplicated(const std::string& text) { texts_.insert(text); }

bool TGIS_LabelsArea::Allocate(const TGIS_Extent& e) {
  // The area must lie wholly inside the visible extent only during a full paint that is not a
  // minimum paint; with no viewer this check is skipped.
  if (viewer_ && viewer_->FullPaint && !viewer_->MinimumPaint &&
      !GisIsContainExtent(e, viewer_->getVisibleExtent()))
    return false;
  const double zoom = viewer_ ? viewer_->Zoom : 1.0;
  // The tolerance is half a pixel in map units: with Zoom 2, t = 0.25. A zero, negative or
  // non-finite zoom leaves t at 0, so only exact matches count.
  const double t = (std::isfinite(zoom) && zoom > 0) ? 0.5 / zoom : 0.0;
  for (const TGIS_Extent& r : extents_) {
    // Only strict separation skips an area, so boxes that merely touch at an edge count as
    // overlapping.
    if (r.XMin > e.XMax || r.XMax < e.XMin || r.YMin > e.YMax || r.YMax < e.YMin) continue;
    // The first overlapping area decides.
    return std::fabs(e.XMin - r.XMin) <= t && std::fabs(e.XMax - r.XMax) <= t &&
           std::fabs(e.YMin - r.YMin) <= t && std::fabs(e.YMax - r.YMax) <= t;
  }
  // This is reached only when nothing overlaps, so stored areas never overlap one another, and
  // accepted repeats are not stored twice.
  extents_.push_back(e);
  return true;
}

bool TGIS_LabelsArea::AllocateEx(const TGIS_Point& p1, const TGIS_Point& p2,
                                 const TGIS_Point& p3, const TGIS_Point& p4) {
  TGIS_Extent e;
  e.XMin = std::min(std::min(p1.X, p2.X), std::min(p3.X, p4.X));
  e.XMax = std::max(std::max(p1.X, p2.X), std::max(p3.X, p4.X));
  e.YMin = std::min(std::min(p1.Y, p2.Y), std::min(p3.Y, p4.Y));
  e.YMax = std::max(std::max(p1.Y, p2.Y), std::max(p3.Y, p4.Y));
  return Allocate(e);
}

void TGIS_LabelsArea::Reset() {
  texts_.clear();
  extents_.clear();
}

int32_t GisLabelAlignmentCode(TGIS_LabelAlignment alignment) {
  switch (alignment) {
    case gisLabelAlignmentLeftJustify: return 1;
    case gisLabelAlignmentCenter: return 2;
    case gisLabelAlignmentRightJustify: return 3;
    default: return 0;
  }
}

TPoint TGIS_LabelsArea::TextExtent(TGIS_GDI& gdi, const std::string& text, TPoint size,
                                   TGIS_LabelAlignment alignment) {
  // The rectangle starts at the origin, so once DrawText has adjusted it, its width and height are
  // the text's size.
  TRect r{0, 0, size.X, size.Y};
  gdi.DrawText(text, r, GisLabelAlignmentCode(alignment), 0, 0, false, false);
  return TPoint{r.Right - r.Left, r.Bottom - r.Top};
}

TRect TGIS_LabelsArea::TextOut(TGIS_GDI& gdi, const std::string& text, const TRect& rect,
                               bool flag, TGIS_LabelAlignment alignment) {
  TRect r = rect;
  gdi.DrawText(text, r, GisLabelAlignmentCode(alignment), 0, 0, flag, true);
  return r;
}
