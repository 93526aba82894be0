// The shape editor (see GisEditor.h).
#include "engine/vector/GisEditor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisShapeDrawEdit.h"
#include "engine/vector/GisTopology.h"

namespace {

constexpr int32_t kFastTransparency = 60;  // the edited layer while ShowFast is off
// The box repainted around the shape leaves room for vertex numbers this wide.
constexpr const char* kNumberFont = "Arial ";
constexpr int32_t kNumberFontSize = 6;
constexpr const char* kNumberSample = "999999";

bool inViewer(const TGIS_Viewer& v, const TGIS_LayerAbstract* l) {
  return std::find(v.Layers.begin(), v.Layers.end(), l) != v.Layers.end();
}

// Unlocks a shape when a rebuild step fails half-way.
struct ShapeLock {
  TGIS_Shape* s;
  explicit ShapeLock(TGIS_Shape* shape) : s(shape) { s->Lock(gisLockExtent); }
  ~ShapeLock() {
    if (s) s->Unlock();
  }
  void release() {
    TGIS_Shape* t = s;
    s = nullptr;
    t->Unlock();
  }
};

}  // namespace

TGIS_Editor::TGIS_Editor(TGIS_Viewer& viewer) : viewer_(viewer) {
  gestures_.Points.Clear();
  lastRelease_ = {std::numeric_limits<double>::quiet_NaN(),
                  std::numeric_limits<double>::quiet_NaN()};
}

// The viewer ends editing when it closes; by now the edited layer may be
// gone, so nothing here touches the shape.
TGIS_Editor::~TGIS_Editor() = default;

// ------------------------------------------------------------ state

bool TGIS_Editor::alive() const {
  if (layerInViewer_ && !inViewer(viewer_, layer_)) return false;
  // A revert of the layer frees its stored shapes, the edited one too.
  return !shapeStored_ || layer_->getShapePos(uid_) == shape_;
}

bool TGIS_Editor::active() {
  if (!editing_) return false;
  if (alive()) return true;
  // The layer was taken out of the viewer, or reverted, with the shape under
  // edit: the shape is gone, so editing ends without touching it.
  const bool layerLeft = layerInViewer_ && !inViewer(viewer_, layer_);
  if (transparencyLowered_ && layer_ && !layerLeft) layer_->setTransparency(savedTransparency_);
  shape_ = nullptr;
  layer_ = nullptr;
  snapLayer_ = nullptr;
  snapInViewer_ = false;
  transparencyLowered_ = false;
  resetState();
  editing_ = false;
  fireChange();
  return false;
}

void TGIS_Editor::resetState() {
  gestures_.Points.Clear();
  gestures_.Reset();
  partState_ = {};
}

void TGIS_Editor::fireChange() {
  if (OnChange) OnChange(this);
}

TGIS_LayerAbstract* TGIS_Editor::getLayer() const { return editing_ ? layer_ : nullptr; }

int32_t TGIS_Editor::getUid() const { return editing_ && shape_ ? shape_->getUid() : -1; }

bool TGIS_Editor::getUndoState() const { return editing_ && gestures_.Points.getUndoState(); }

bool TGIS_Editor::getRedoState() const { return editing_ && gestures_.Points.getRedoState(); }

TGIS_LayerAbstract* TGIS_Editor::getSnapLayer() const { return snapLayer_; }

void TGIS_Editor::setSnapLayer(TGIS_LayerAbstract* layer) {
  snapLayer_ = dynamic_cast<TGIS_LayerVector*>(layer);
  snapInViewer_ = snapLayer_ && inViewer(viewer_, snapLayer_);
  if (ShowTracking && editing_ && shape_) repaint(viewer_.getVisibleExtent(), true);
}

void TGIS_Editor::Assign(const IGIS_ViewerEditor& source) {
  const auto* e = dynamic_cast<const TGIS_Editor*>(&source);
  if (!e || e == this) return;
  SnapMargin = e->SnapMargin;
  MinMove = e->MinMove;
  ShowTracking = e->ShowTracking;
  ShowFast = e->ShowFast;
  ShowPointsNumbers = e->ShowPointsNumbers;
}

void TGIS_Editor::attachWindow(std::function<bool()> autoCenter,
                               std::function<void(TObject* _sender)> onChange) {
  autoCenter_ = std::move(autoCenter);
  OnChange = std::move(onChange);
}

// ------------------------------------------------------------ repaints

bool TGIS_Editor::deepRepaint() const { return !(ShowFast && shape_ && shape_->getLayer()); }

void TGIS_Editor::repaint(const TGIS_Extent& extent, bool deep) {
  if (GisIsNoWorld(extent)) return;
  viewer_.InvalidateExtent(extent, deep);
}

TGIS_Extent TGIS_Editor::shapeBox() const {
  if (!shape_ || shape_->getIsEmpty()) return GisNoWorld();
  return shape_->getProjectedExtent();
}

// ------------------------------------------------------------ the part

void TGIS_Editor::loadPart() {
  std::vector<TGIS_Point> pts;
  TGIS_Shape* s = shape_;
  if (s && part_ >= 0 && part_ < s->GetNumParts()) {
    ShapeLock lock(s);
    const int32_t n = s->GetPartSize(part_);
    pts.reserve(size_t(std::max(n, 0)));
    for (int32_t i = 0; i < n; ++i) pts.push_back(s->GetPoint(part_, i));
  }
  gestures_.Points.Load(pts, s && s->getShapeType() == gisShapeTypePolygon);
}

void TGIS_Editor::rebuild() {
  TGIS_Shape* s = shape_;
  if (!s) return;
  std::unique_ptr<TGIS_Shape> copy = s->CreateCopy();
  TGIS_Extent box = copy->getIsEmpty() ? GisNoWorld() : copy->getProjectedExtent();
  if (!GisIsNoWorld(box) && viewer_.Zoom > 0) {
    // Room for the vertex numbers drawn right of and below the vertices.
    double w = 0;
    if (TGIS_GDI* g = viewer_.getCanvas()) {
      const TGIS_Font saved = g->Font;  // the canvas's font exactly as it was
      g->Font.setName(kNumberFont);
      g->Font.setSize(kNumberFontSize);
      w = g->TextWidth(kNumberSample);
      g->Font = saved;
    }
    box.XMax += w / viewer_.Zoom;
    box.YMin -= w / viewer_.Zoom;
  }

  const std::vector<TGIS_Point>& list = gestures_.Points.Points();
  {
    ShapeLock copyLock(copy.get());
    ShapeLock shapeLock(s);
    s->Reset();
    for (int32_t j = 0; j < copy->GetNumParts(); ++j) {
      if (j != part_) {
        s->AddPart();
        for (int32_t i = 0; i < copy->GetPartSize(j); ++i) s->AddPoint(copy->GetPoint(j, i));
      } else if (partState_.DeletePart) {
        partState_.DeletePart = false;
        part_ = 0;
      } else {
        s->AddPart();
        for (const TGIS_Point& p : list) s->AddPoint(p);
      }
    }
    copyLock.release();
    copy.reset();
    if (partState_.CreatePart) {
      s->AddPart();
      s->AddPoint(partState_.PartPoint);
      part_ = s->GetNumParts() - 1;
      partState_.CreatePart = false;
    }
    shapeLock.release();
  }
  loadPart();

  if (!s->getIsEmpty() && s->GetNumParts() > 0) {
    repaint(GisIsNoWorld(box) ? shapeBox() : GisMaxExtent(box, shapeBox()), deepRepaint());
  } else {
    // Nothing left: the shape goes (with one point, so that it keeps a place
    // in the layer's extent and index) and editing ends.
    {
      ShapeLock lock(s);
      s->AddPart();
      s->AddPoint(GisIsNoWorld(box) ? TGIS_Point{0, 0} : GisCenterPoint(box));
      s->Delete();
      repaint(box, true);
    }
    EndEdit();
  }
  fireChange();
}

// ------------------------------------------------------------ editing

void TGIS_Editor::EditShape(TGIS_Shape* shape, int32_t part) {
  if (!shape) return;
  gestures_.Points.ClearHistory();
  EndEdit();
  // A part the shape lacks cannot be edited (its points would be read
  // outside the shape).
  if (part < 0 || part >= std::max(shape->GetNumParts(), 1)) return;
  TGIS_Shape* s = shape->MakeEditable();
  if (!s) return;

  layer_ = dynamic_cast<TGIS_LayerVector*>(s->getLayer());
  snapLayer_ = layer_;
  layerInViewer_ = layer_ && inViewer(viewer_, layer_);
  snapInViewer_ = layerInViewer_;
  part_ = part;
  shape_ = s;
  uid_ = s->getUid();
  shapeStored_ = layer_ && layer_->getShapePos(uid_) == s;
  resetState();
  gestures_.Polygon = s->getShapeType() == gisShapeTypePolygon;
  gestures_.PointShape = s->getShapeType() == gisShapeTypePoint;
  loadPart();
  editing_ = true;
  transparencyLowered_ = false;
  if (layer_) {
    savedTransparency_ = layer_->Transparency;
    if (!ShowFast) {
      layer_->setTransparency(kFastTransparency);
      transparencyLowered_ = true;
    }
  }
  if (ShowTracking && snapLayer_)
    repaint(viewer_.getVisibleExtent(), true);
  else
    repaint(shapeBox(), deepRepaint());
  lastRelease_ = {std::numeric_limits<double>::quiet_NaN(),
                  std::numeric_limits<double>::quiet_NaN()};
  fireChange();
}

void TGIS_Editor::CreateShape(TGIS_LayerAbstract* layer, const TGIS_Point& ptg,
                              TGIS_ShapeType type) {
  auto* lv = dynamic_cast<TGIS_LayerVector*>(layer);
  if (!lv) return;
  // The first point snaps to the layer before the new shape exists, so that
  // it never snaps to itself.
  TGIS_LayerVector* keep = snapLayer_;
  const bool keepInViewer = snapInViewer_;
  snapLayer_ = lv;
  snapInViewer_ = inViewer(viewer_, lv);
  const TGIS_Point first = SnapPoint(ptg);
  snapLayer_ = keep;
  snapInViewer_ = keepInViewer;
  TGIS_Shape* s = lv->CreateShape(type);
  if (!s) return;
  {
    ShapeLock lock(s);
    s->AddPart();
    s->AddPoint(first);
  }
  EditShape(s, 0);
}

void TGIS_Editor::EndEdit() {
  if (!editing_) return;
  if (!active()) return;
  if (transparencyLowered_ && layer_) layer_->setTransparency(savedTransparency_);
  transparencyLowered_ = false;
  // A shape the repair refuses (coordinates that are not numbers) stays as
  // edited: ending an edit is part of closing and destroying the viewer, where
  // an error would end the program.
  if (shape_) {
    try {
      TGIS_Topology topology;
      topology.FixShape(shape_, false);
    } catch (const std::exception&) {
    }
  }
  resetState();
  try {
    repaint(ShowTracking && snapLayer_ ? viewer_.getVisibleExtent() : shapeBox(), true);
  } catch (...) {
    // A failed repaint leaves the map as it was; editing ends all the same.
  }
  editing_ = false;
  shape_ = nullptr;
  fireChange();
}

void TGIS_Editor::DeleteShape() {
  if (!active()) return;
  repaint(shapeBox(), deepRepaint());
  shape_->Delete();
  EndEdit();
}

void TGIS_Editor::RevertShape() {
  if (!active()) return;
  const int32_t uid = shape_->getUid();
  const int32_t part = part_;
  TGIS_LayerVector* layer = layer_;
  repaint(shapeBox(), deepRepaint());
  EndEdit();
  if (!layer) return;
  layer->Revert(uid);
  if (TGIS_Shape* s = layer->GetShape(uid)) EditShape(s, part);
}

void TGIS_Editor::Undo() {
  if (!active() || !gestures_.Points.getUndoState()) return;
  gestures_.Points.Undo();
  rebuild();
}

void TGIS_Editor::Redo() {
  if (!active() || !gestures_.Points.getRedoState()) return;
  gestures_.Points.Redo();
  rebuild();
}

void TGIS_Editor::AddPoint(const TGIS_Point& ptg) {
  if (!active()) return;
  gestures_.Points.AddPoint(ptg);
  rebuild();
}

void TGIS_Editor::InsertPoint(int32_t index, const TGIS_Point& ptg) {
  if (!active()) return;
  gestures_.Points.InsertPoint(index, ptg);
  rebuild();
}

void TGIS_Editor::MovePoint(int32_t index, const TGIS_Point& ptg) {
  if (!active()) return;
  gestures_.Points.MovePoint(index, ptg);
  rebuild();
}

void TGIS_Editor::DeletePoint(int32_t index) {
  if (!active()) return;
  gestures_.Points.DeletePoint(index);
  rebuild();
}

// The histories hold positions in the edited part as it stood; once another
// part is edited, or the order is reversed, they no longer apply to it.
void TGIS_Editor::CreatePart(const TGIS_Point& ptg) {
  if (!active()) return;
  rebuild();
  if (!editing_) return;
  partState_.CreatePart = true;
  partState_.PartPoint = ptg;
  gestures_.Points.ClearHistory();
  rebuild();
}

void TGIS_Editor::DeletePart() {
  if (!active()) return;
  partState_.DeletePart = true;
  gestures_.Points.ClearHistory();
  rebuild();
}

void TGIS_Editor::ChangeWinding() {
  if (!active()) return;
  gestures_.Points.Reverse();
  gestures_.Points.ClearHistory();
  rebuild();
}

// ------------------------------------------------------------ snapping

TGIS_Point TGIS_Editor::SnapPoint(const TGIS_Point& ptg) {
  if (!snapLayer_ || !(viewer_.Zoom > 0)) return ptg;
  if (snapInViewer_ && !inViewer(viewer_, snapLayer_)) return ptg;  // deleted meanwhile
  const double t = viewer_.TwipsToPixels(SnapMargin) / viewer_.Zoom;
  double distance = 0;
  int32_t part = -1;
  TGIS_Point projected;
  TGIS_Shape* s = snapLayer_->LocateEx(ptg, t, -1, distance, part, projected, true);
  if (!s) return ptg;
  const TGIS_ShapeType kind = s->getShapeType();
  if (SnapType == gisEditorSnapTypePoint || kind == gisShapeTypePoint ||
      kind == gisShapeTypeMultiPoint) {
    double d = 0;
    return s->GetSnapPoint(ptg, t, d);
  }
  TGIS_Point best = ptg;
  double bestDist = t;
  for (int32_t p = 0; p < s->GetNumParts(); ++p)
    for (int32_t i = 0; i + 1 < s->GetPartSize(p); ++i) {
      const TGIS_Point q = GisPointOnLine(s->GetPoint(p, i), s->GetPoint(p, i + 1), ptg);
      const double d = GisPoint2Point(q, ptg);
      if (d < bestDist) {
        bestDist = d;
        best = q;
      }
    }
  return best;
}

// ------------------------------------------------------------ gestures

void TGIS_Editor::MouseBegin(const TPoint& pt, bool nearest) {
  if (!active()) return;
  gestures_.Mode = Mode;
  gestures_.Zoom = viewer_.Zoom;
  gestures_.ScreenToMap = [this](const TPoint& p) { return viewer_.ScreenToMap(p); };
  gestures_.MouseBegin(pt, nearest);
}

void TGIS_Editor::MouseMove(const TPoint& pt) {
  if (!active()) return;
  gestures_.MouseMove(pt);
}

void TGIS_Editor::MouseEnd(const TPoint& pt) {
  if (!active()) return;
  gestures_.MinMovePixels = viewer_.TwipsToPixels(MinMove);
  gestures_.ScreenToMap = [this](const TPoint& p) { return SnapPoint(viewer_.ScreenToMap(p)); };
  performed_ = false;
  gestures_.OnChange = [this] {
    performed_ = true;
    rebuild();
  };
  gestures_.MouseEnd(pt);
  gestures_.OnChange = nullptr;
  if (!performed_ || !editing_) return;
  const TGIS_Point e = viewer_.ScreenToMap(pt);
  if (autoCenter_ && autoCenter_() && !std::isnan(lastRelease_.X)) {
    double dx = e.X - lastRelease_.X, dy = lastRelease_.Y - e.Y;
    viewer_.MoveViewportEx(dx, dy);
    viewer_.Update();
  }
  lastRelease_ = e;
}

// ------------------------------------------------------------ drawing

void TGIS_Editor::DrawEditingPoints() {
  if (!active() || !shape_) return;
  if (!(viewer_.Zoom > 0)) return;
  shape_->DrawEditingPoints(part_, getPointPos(), ShowPointsNumbers);
}

// ------------------------------------------------------------ registration

void GisRegisterEditor() {
  GisSetViewerEditorFactory([](TGIS_Viewer& viewer) -> std::unique_ptr<IGIS_ViewerEditor> {
    return std::make_unique<TGIS_Editor>(viewer);
  });
}
