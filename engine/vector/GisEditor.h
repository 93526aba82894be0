// The shape editor of a viewer: edits the vertices of one part of one shape
// at a time. The part's points are copied into a working list (with undo and
// redo of every point operation); after each change the shape is rebuilt from
// the list and the owner is told through OnChange. New positions snap to the
// shapes of a layer. The viewer window hands its edit gestures in through
// IGIS_EditorMouse; the viewer asks the editor to draw the edited vertices
// at the end of its paint.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/core/GisTypes.h"
#include "engine/vector/GisEditorGestures.h"
#include "engine/vector/GisEditorPoints.h"
#include "engine/viewer/GisViewer.h"

class TGIS_Shape;
class TGIS_LayerVector;

enum TGIS_EditorSnapType : uint8_t { gisEditorSnapTypePoint, gisEditorSnapTypeLine };

// A part to add or to drop at the next rebuild.
struct TGIS_EditorPartState {
  bool CreatePart = false;
  bool DeletePart = false;
  TGIS_Point PartPoint;
};

class TGIS_Editor : public TObject, public IGIS_ViewerEditor, public IGIS_EditorMouse {
public:
  explicit TGIS_Editor(TGIS_Viewer& viewer);
  ~TGIS_Editor() override;
  TGIS_Editor(const TGIS_Editor&) = delete;
  TGIS_Editor& operator=(const TGIS_Editor&) = delete;

  // ---- published properties
  int32_t SnapMargin = -15;  // twips when positive, pixels when negative
  int32_t MinMove = -5;      // the least drag that moves a vertex, likewise
  bool ShowTracking = true;  // whole-window repaints while editing
  bool ShowFast = true;      // off: the edited layer is drawn at transparency 60
  bool ShowPointsNumbers = true;

  TGIS_EditorSnapType SnapType = gisEditorSnapTypePoint;
  TGIS_EditorMode Mode = gisEditorModeDefault;
  // After every change, and at the start and the end of editing.
  std::function<void(TObject* _sender)> OnChange;

  // ---- editing
  // Starts editing a part of the shape (its layer's editable copy).
  void EditShape(TGIS_Shape* shape, int32_t part);
  // A new shape of the kind in a vector layer, holding the snapped point,
  // under edit. Other layers, or a layer that makes no such shape: nothing.
  void CreateShape(TGIS_LayerAbstract* layer, const TGIS_Point& ptg, TGIS_ShapeType type);
  void EndEdit() override;
  void DeleteShape();
  // Drops the shape's changes and edits the stored shape again.
  void RevertShape();

  void Undo();
  void Redo();
  bool getUndoState() const;
  bool getRedoState() const;

  // Append; insert so that the point takes 0-based position index; move and
  // delete the point at 1-based position index.
  void AddPoint(const TGIS_Point& ptg);
  void InsertPoint(int32_t index, const TGIS_Point& ptg);
  void MovePoint(int32_t index, const TGIS_Point& ptg);
  void DeletePoint(int32_t index);

  void CreatePart(const TGIS_Point& ptg);
  void DeletePart();
  void ChangeWinding();

  // ---- the viewer's seams
  bool getInEdit() const override { return editing_; }
  void DrawEditingPoints() override;
  void Assign(const IGIS_ViewerEditor& source) override;
  TGIS_LayerAbstract* getLayer() const override;
  int32_t getUid() const override;

  void MouseBegin(const TPoint& pt, bool nearest) override;
  void MouseMove(const TPoint& pt) override;
  void MouseEnd(const TPoint& pt) override;
  void attachWindow(std::function<bool()> autoCenter,
                    std::function<void(TObject* _sender)> onChange) override;

  // ---- read access
  TGIS_Shape* getShape() const { return editing_ ? shape_ : nullptr; }
  int32_t getPart() const { return part_; }
  TGIS_Point getPoint(int32_t index) const { return gestures_.Points.getPoint(index); }
  int32_t getPointCount() const { return gestures_.Points.getPointCount(); }
  int32_t getPointPos() const { return gestures_.Points.getPointPos(); }
  TGIS_LayerAbstract* getSnapLayer() const;
  void setSnapLayer(TGIS_LayerAbstract* layer);
  // The position a map point snaps to (the point itself when nothing near).
  TGIS_Point SnapPoint(const TGIS_Point& ptg);

private:
  // The edited shape still lives: its layer is still the viewer's and still
  // stores it.
  bool alive() const;
  // Editing on and its layer alive; a vanished layer ends editing quietly.
  bool active();
  void loadPart();
  void rebuild();
  void afterPointAction();
  bool deepRepaint() const;
  void repaint(const TGIS_Extent& extent, bool deep);
  TGIS_Extent shapeBox() const;
  void fireChange();
  void resetState();

  TGIS_Viewer& viewer_;
  TGIS_Shape* shape_ = nullptr;
  TGIS_LayerVector* layer_ = nullptr;  // the shape's layer
  bool editing_ = false;
  bool layerInViewer_ = false;
  int32_t uid_ = -1;
  bool shapeStored_ = false;  // the layer's store holds the edited shape
  int32_t part_ = 0;
  TGIS_LayerVector* snapLayer_ = nullptr;
  bool snapInViewer_ = false;
  TGIS_EditorPartState partState_;
  TGIS_EditorGestures gestures_;  // the point list, its histories and the press
  int32_t savedTransparency_ = 100;
  bool transparencyLowered_ = false;
  TGIS_Point lastRelease_;
  bool performed_ = false;
  std::function<bool()> autoCenter_;
};

// Makes every viewer created afterwards own a TGIS_Editor.
void GisRegisterEditor();
