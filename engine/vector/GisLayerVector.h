// The vector layer: an in-memory store of shapes sorted by uid, a cursor
// that walks them through an extent, an expression and the layer's own
// scope (over the R-tree when the window is small), the attribute fields
// with their values, a join to an outside table, and the whole-layer
// operations (import, save, revert, extent, locate).
//
// On its own it is the in-memory "Generic Vector Layer"; a format layer
// derives from it and either loads its whole file into the store in setUp
// (load-all) or keeps its records in its files (cursor layers). A cursor
// layer supplies only its raw records (rawRewind, rawNext, rawRead) and
// getFieldInternal; this layer's one loop does the rest for every format:
//
//   MoveFirst   prepares the filters (moveFirstInternal), rewinds the
//               records and stands the store cursor on its first Added
//               shape;
//   MoveNext    takes the next record; a record that has an edited copy in
//               the store is replaced by it (the store wins over the file);
//               after the last record come the store's Added shapes, whose
//               uids lie above every record's; each candidate passes the
//               filters (searchPasses: deleted, extent, query) or is
//               skipped;
//   GetShape    the store's copy, else the record by uid (or a walk, when
//               the format cannot go to a record by uid);
//   GetLastUid  the last uid of the records (a walk that no filter, Scope
//               or ScopeExtent narrows, and that leaves a search under way
//               where it stood), kept until the layer is opened again.
//
// The shape the cursor hands out is the format's reused one: valid until
// the next cursor step or GetShape. Writers supply writing one record
// (rawWrite); importWalk walks the source for them with the clip, the type
// lock, the deleted shapes and the progress that may cancel.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisIni.h"
#include "engine/core/GisParams.h"
#include "engine/core/GisSqlQuery.h"
#include "engine/vector/GisFieldValues.h"
#include "engine/vector/GisRTree.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisShapeFields.h"
#include "engine/vector/GisTopology.h"
#include "engine/viewer/GisViewer.h"
#include "platform/DbCursor.h"

namespace cc::ado {
class Recordset;
}
namespace cc::dbx {
class TSQLQuery;
using TDataSet = TSQLQuery;
}

// Descriptor of one attribute field.
struct TGIS_FieldInfo {
  bool Deleted = false;
  bool Saved = false;
  TGIS_FieldType FieldType = gisFieldTypeString;
  std::string NewName;  // name in the store (file or table)
  int32_t NewWidth = 0;
  int32_t NewDecimal = 0;
  std::string Name;
  int32_t Width = 0;
  int32_t Decimal = 0;
  int32_t Binary = 0;
  std::string ExportName;
  bool Hidden = false;
  bool ReadOnly = false;
  bool Excluded = false;
};

// A handler called for one shape (sender: the layer's viewer).
using TGIS_ShapeEvent = std::function<void(TObject* _sender, TGIS_Shape* _shape)>;

// Binding ids of the virtual fields and the first id of joined columns.
constexpr int32_t GIS_FIELD_ID_UID = 100000;
constexpr int32_t GIS_FIELD_ID_SELECTED = 100001;
constexpr int32_t GIS_FIELD_ID_HIDDEN = 100002;
constexpr int32_t GIS_FIELD_ID_AREA = 100003;
constexpr int32_t GIS_FIELD_ID_LENGTH = 100004;
constexpr int32_t GIS_FIELD_ID_JOIN = 10000;

class TGIS_LayerVector : public TGIS_LayerAbstract,
                         public TGIS_LayerVectorContract,
                         public TGIS_LayerFieldsContract,
                         public IGIS_LayerVectorHooks {
public:
  TGIS_LayerVector();
  ~TGIS_LayerVector() override;

  // ---- configuration
  std::string Scope;
  TGIS_Extent ScopeExtent = GisNoWorld();
  bool IgnoreShapeParams = false;
  TGIS_ShapeSet SupportedShapes;

  // ---- TGIS_LayerAbstract
  void setUp() override;
  void setUp2() override;
  void setExtent(const TGIS_Extent& extent) override { TGIS_LayerAbstract::setExtent(extent); }
  void applyConfigOptions(TGIS_Ini& ini) override;
  void storeConfigOptions(TGIS_Ini& ini) override;
  void RevertAll() override;
  void SaveData() override;
  bool MustSave() override;
  void RecalcExtent() override;
  IGIS_LayerVectorHooks* asVector() override { return this; }

  // ---- drawing passes (GisLayerVectorDraw.cpp)
  // A handler assigned here draws the shape instead of the layer.
  std::function<void(TObject* _sender, TGIS_Shape* _shape)> OnPaintShape;
  // Called for each label position tried, with the text's top-left corner and an inset; may
  // move the label. While assigned, lines carry their labels in boxes, not along themselves.
  std::function<void(TObject* _sender, TGIS_Shape* _shape, TGIS_LabelPosition _position, TPoint& _point, TPoint& _inset)> OnLabelPosition;
  void Paint() override;
  void Draw() override { drawShapes(); }
  // The editor's editing points, while it edits a shape of this layer.
  void DrawEditingPoints() override;
  // Handlers drawing a shape's label or chart instead of the layer (sender:
  // the viewer).
  TGIS_ShapeEvent OnPaintShapeLabel;
  TGIS_ShapeEvent OnPaintShapeChart;
  void PaintLabel() override;
  void PaintChart() override;
  void DrawLabel() override { drawLabels(); }
  void DrawChart() override { drawCharts(); }
  // The same restricted to the shapes for which scope holds, with the
  // sections whose style is sectionQuery; the layer's drawing scope is
  // restored and the section query cleared afterwards.
  void PaintScope(const std::string& scope, const std::string& sectionQuery);
  void PaintLabelScope(const std::string& scope, const std::string& sectionQuery);
  void PaintChartScope(const std::string& scope, const std::string& sectionQuery);
  bool DrawScope(const std::string& scope, const std::string& sectionQuery);
  bool DrawLabelScope(const std::string& scope, const std::string& sectionQuery);
  bool DrawChartScope(const std::string& scope, const std::string& sectionQuery);
  // Invalidates in the viewer every shape of the drawing extent for which
  // scope holds.
  void InvalidateScope(const std::string& scope, const std::string& sectionQuery, bool deep);
  // The centroid of the first shape for which scope holds; def when none.
  TGIS_Point CentroidScope(const std::string& scope, const TGIS_Point& def);
  // The shape pass; true when at least one shape was drawn.
  bool drawShapes();
  // The label and chart passes; true when at least one was drawn. Each runs
  // only when the shape pass met something to label or chart (always when
  // printing or exporting large images, or with a label or chart handler),
  // and clears that mark.
  bool drawLabels();
  bool drawCharts();
  bool LabelPassPending = true;
  bool ChartPassPending = true;
  // An extra query every pass applies to its search (scoped draws).
  std::string DrawingScope;
  // Limits the sections taking part in a pass (their style); empty: all.
  std::string SectionQuery;
  // Set while a pass runs; shapes then use the layer's sections when
  // IgnoreShapeParams is on.
  bool InDraw = false;
  bool DrawingIgnoreShapeParams = false;
  // The section that draws the shape, tried from the last to the first of
  // the section cache (a section with a query only when it holds for the
  // shape); it becomes the current section. False: no section takes it.
  bool chooseSection(TGIS_Shape* shape);
  // The shape's box grown by what its drawing reaches beyond it (outlines,
  // markers, the label), in the viewer's coordinates.
  TGIS_Extent getBoundingBoxFull(const TGIS_Shape& shape);
  void invalidateShape(const TGIS_Shape& shape, bool deep) override;

  // ---- shapes' contract
  TGIS_Point Project(const TGIS_Point& ptg) const override { return TGIS_LayerAbstract::Project(ptg); }
  TGIS_Point Unproject(const TGIS_Point& ptg) const override {
    return TGIS_LayerAbstract::Unproject(ptg);
  }
  TGIS_Extent projectExtent(const TGIS_Extent& e) const override {
    return TGIS_LayerAbstract::projectExtent(e);
  }
  bool convertsPoints() const override { return transformApplies(); }
  TGIS_Extent getExtent() const override { return Extent; }
  void setIsModified(bool modified) override { IsModified = modified; }
  TGIS_ShapeType getDefaultShapeType() const override;
  bool getUseRTree() const override { return UseRTree_; }
  void setUseRTree(bool use) override;
  // After the layer's files were rewritten (a save): the index, which maps
  // the old record numbers, goes with its file and, when it was in use, is
  // built again over the new content.
  void renewRTree();
  // Where the index is kept: the format's file beside the layer, none (in
  // memory) for a layer whose files are held in memory.
  std::string rtreePath() const;
  TGIS_RTree* getRTree() override { return RTree_.get(); }
  TGIS_Shape* getShapePos(int32_t uid) override;
  TGIS_Shape* storeEditable(std::unique_ptr<TGIS_Shape> copy, const TGIS_Shape* source) override;
  bool getDirectMode() const override { return TGIS_LayerAbstract::getDirectMode(); }
  TGIS_Viewer* getShapeViewer() const override { return Viewer; }
  TGIS_ParamsSectionVector* getShapeParams() const override { return getParamsVector(); }
  bool getDrawingIgnoreShapeParams() const override { return DrawingIgnoreShapeParams; }

  // ---- fields as the shapes ask for them (CopyFields)
  int32_t fieldCount() const override { return int32_t(Fields_.size()); }
  std::string fieldName(int32_t i) const override { return Fields_.at(size_t(i)).Name; }
  bool fieldExcluded(int32_t i) const override {
    return Fields_.at(size_t(i)).Excluded || Fields_.at(size_t(i)).Deleted;
  }
  bool fieldReadOnly(int32_t i) const override { return Fields_.at(size_t(i)).ReadOnly; }
  void setFieldReadOnly(int32_t i, bool v) override { Fields_.at(size_t(i)).ReadOnly = v; }
  TGIS_Variant GetField(const TGIS_Shape& shape, const std::string& name) override {
    return GetFieldEx(&shape, name);
  }
  void SetField(TGIS_Shape& shape, const std::string& name, const TGIS_Variant& value) override {
    SetField(&shape, name, value);
  }

  // ---- IGIS_LayerVectorHooks
  // The nearest shape to ptg within precision, never the shape of uid:
  // points and multipoints score their distance less three pixels (0.9 of
  // it without a viewer), the others their distance, 0 inside a polygon;
  // of equal scores the later wins. distance, part and the nearest point
  // of the shape (projected; ptg when nothing is found) are filled. With
  // visibleOnly, hidden shapes and shapes whose section is not visible
  // are passed over.
  TGIS_Shape* LocateEx(const TGIS_Point& ptg, double precision, int32_t uid, double& distance,
                       int32_t& part, TGIS_Point& projected, bool visibleOnly) override;
  TGIS_Shape* Locate(const TGIS_Point& ptg, double precision, bool visibleOnly = false);
  bool HasSelectedShapes() const override;

  // ---- store and uids
  void setDefaultShapeType(TGIS_ShapeType type);
  virtual std::string getPathRTree() const { return {}; }
  // Index of uid in the store, or the insertion point when absent.
  int32_t findStorePos(int32_t uid, bool& found) const;
  int32_t getStoreCount() const { return int32_t(Store_.size()); }
  TGIS_Shape* getStoreItem(int32_t index) const { return Store_.at(size_t(index)).get(); }
  TGIS_Shape* CreateShape(TGIS_ShapeType type);
  TGIS_Shape* AddShape(const TGIS_Shape* shape, bool copyFields = false);
  TGIS_Shape* getEdited(TGIS_Shape* shape);
  virtual TGIS_Shape* GetShape(int32_t uid);
  virtual int32_t GetLastUid();
  int32_t GetNewUid() override;
  // Sets the path and extent of a new layer (the type is not used here).
  virtual void Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type);
  void Delete(int32_t uid);
  // Gives back the shape of uid as the layer's file or table holds it: its
  // edited copy and edited values go (revertShape); a shape added since the
  // layer was read goes away.
  void Revert(int32_t uid) { revertShape(uid); }
  // The store's shapes a database cursor still has to return (uid order).
  void prepareCandidates();
  void removeCandidate(const TGIS_Shape* shape);
  TGIS_Shape* nextCandidate();
  void RevertShapes();
  // Clear the selection of the shape of uid, of every shape of the store,
  // and redraw them.
  void Deselect(int32_t uid);
  void DeselectAll();

  // ---- cursor and search
  // A search passes shapes that meet the extent, satisfy the query (joined
  // to Scope) and, given a relation shape, stand in the DE-9IM relation of
  // the pattern to it (the relation shape first). The layer searches with
  // a copy of the relation shape, so the caller may hand in any shape, the
  // layer's current one included.
  //
  // Prepares the filters and stands the store cursor on its first Added shape.
  void moveFirstInternal(const TGIS_Extent& extent, const std::string& query,
                         const TGIS_Shape* relationShape, const std::string& pattern,
                         bool skipDeleted);
  void moveFirstInternal(const TGIS_Extent& extent, const std::string& query, bool skipDeleted) {
    moveFirstInternal(extent, query, nullptr, "", skipDeleted);
  }
  void moveNextInternal();
  bool eofInternal() const;
  TGIS_Shape* shapeInternal() const;
  bool isVisible(const TGIS_Shape* shape, const TGIS_Extent& extent) const;
  bool isInScope(TGIS_Shape* shape);
  // Whether a shape the cursor meets is returned: not deleted while the
  // search skips deleted shapes, and in scope (extent, query, relation).
  bool searchPasses(TGIS_Shape* shape);
  // The relation part of isInScope: true without a relation shape.
  bool isInRelation(const TGIS_Shape* shape);
  virtual void MoveFirst(const TGIS_Extent& extent, const std::string& query,
                         const TGIS_Shape* relationShape, const std::string& pattern,
                         bool skipDeleted);
  void MoveFirst(const TGIS_Extent& extent, const std::string& query = "", bool skipDeleted = true) {
    MoveFirst(extent, query, nullptr, "", skipDeleted);
  }
  virtual void MoveNext();
  virtual bool Eof() { return hasRawRecords() ? RawCurrent_ == nullptr : eofInternal(); }
  virtual TGIS_Shape* Shape() { return RawCurrent_ ? RawCurrent_ : shapeInternal(); }
  // A search that goes through the R-tree when the window is below a
  // sixteenth of the layer's extent (then shapes come in index order).
  TGIS_Shape* FindFirst(const TGIS_Extent& extent, const std::string& query,
                        const TGIS_Shape* relationShape, const std::string& pattern,
                        bool skipDeleted);
  TGIS_Shape* FindFirst(const TGIS_Extent& extent, const std::string& query = "",
                        bool skipDeleted = true) {
    return FindFirst(extent, query, nullptr, "", skipDeleted);
  }
  TGIS_Shape* FindNext();
  bool getIndexSearch() const { return IndexSearch_; }
  const TGIS_Extent& getCursorExtent() const { return CursorExtent_; }
  const std::string& getCursorQuery() const { return CursorQuery_; }

  // ---- fields
  const std::vector<TGIS_FieldInfo>& getFields() const { return Fields_; }
  TGIS_FieldInfo* FieldInfo(int32_t index);
  int32_t FindField(const std::string& name) const override;
  int32_t FindFieldInternal(const std::string& name) const;
  void AddField(const std::string& name, TGIS_FieldType type, int32_t width, int32_t decimal);
  void AddFieldInternal(const std::string& name, TGIS_FieldType type, int32_t width,
                        int32_t decimal, bool saved, int32_t binary);
  // AddFieldInternal for a caller that knows no field of the name (in any
  // case) is there, such as a reader adding its own distinct fields to a
  // layer that had none: the look-up for one is left out.
  void AddNewFieldInternal(const std::string& name, TGIS_FieldType type, int32_t width,
                           int32_t decimal, bool saved, int32_t binary);
  // Room for count more fields, for a reader that knows how many it adds:
  // the list then does not grow (and move every field) while they come.
  void ReserveFields(size_t count) { Fields_.reserve(Fields_.size() + count); }
  void RenameField(const std::string& name, const std::string& newName, int32_t width,
                   int32_t decimal);
  void DeleteField(const std::string& name);
  // Forgets every field and every modified value (a format layer reading
  // its files again after a save).
  void ClearFields();
  // Short unique field names for formats that limit them.
  void PrepareExportFieldNames(int32_t maxLength, bool force = true);

  // Values of a shape of this layer.
  TGIS_Variant GetFieldEx(const TGIS_Shape* shape, const std::string& name);
  TGIS_Variant GetField(const TGIS_Shape* shape, const std::string& name);
  void SetField(TGIS_Shape* shape, const std::string& name, const TGIS_Variant& value);
  // SetField for the field at this index of the field list, which the
  // caller has found already (a reader setting the values of each shape):
  // the same checks and conversions without a search by name. An index
  // outside the list raises the error of a field that does not exist.
  void SetFieldAt(TGIS_Shape* shape, int32_t index, const TGIS_Variant& value);
  bool IsFieldTouched(const TGIS_Shape* shape, const std::string& name) const;
  TGIS_Variant GetField(int32_t uid, const std::string& name);
  // The stored value of a saved field (formats); nothing here.
  virtual TGIS_Variant getFieldInternal(int32_t uid, const std::string& storedName);
  // The same for the field at this index of the field list, which the
  // caller has found already: a format that keeps its own index of the
  // field reads it without a second search by name. By default the field's
  // stored name goes to getFieldInternal.
  virtual TGIS_Variant getFieldInternalAt(int32_t uid, int32_t index);

  // Binding ids for the expression evaluator.
  int32_t bindField(const std::string& name);
  virtual int32_t bindFieldInternal(const std::string& name) { return FindFieldInternal(name); }
  TGIS_Variant getBindedField(const TGIS_Shape* shape, int32_t id);
  virtual TGIS_Variant getBindedFieldInternal(const TGIS_Shape*, int32_t) { return {}; }

  // ---- join to an outside table, ordered ascending by the foreign key
  // A cursor of any source; it replaces JoinADO and JoinDB (both cleared).
  void setJoin(std::unique_ptr<cc::db::DbCursor> table);
  cc::db::DbCursor* getJoin() const { return Join_.get(); }
  // The table as a recordset (shared with the caller) or as a dataset
  // (borrowed: it must outlive the join or be unset first). The dataset
  // serves the join when both are set; a rewind runs its query again.
  // Setting either (null unsets it) restarts the join.
  void setJoinADO(std::shared_ptr<cc::ado::Recordset> recordset);
  const std::shared_ptr<cc::ado::Recordset>& getJoinADO() const { return JoinADO_; }
  void setJoinDB(cc::dbx::TDataSet* dataset);
  cc::dbx::TDataSet* getJoinDB() const { return JoinDB_; }
  void setJoinPrimary(const std::string& name);
  void setJoinForeign(const std::string& name);
  const std::string& getJoinPrimary() const { return JoinPrimary_; }
  const std::string& getJoinForeign() const { return JoinForeign_; }

  // ---- whole-layer operations
  void ImportStructure(TGIS_LayerVector* source);
  // Replaces the content by the source's shapes in extent, of a type
  // (unknown: any), passing the scope query, clipped to the extent on clip.
  virtual void ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent,
                           TGIS_ShapeType shapeType, const std::string& scope, bool clip);
  void ExportLayer(TGIS_LayerVector* target, const TGIS_Extent& extent, TGIS_ShapeType shapeType,
                   const std::string& scope, bool clip) {
    if (target) target->ImportLayer(this, extent, shapeType, scope, clip);
  }

  // ---- thematic rendering
  // Applies the renderer of the current section to it for one shape (nil:
  // value stands for the expression's result). False when the value cannot
  // be computed and the defaults are themselves render markers: the shape is
  // then not drawn. unlockRender restores the section.
  bool lockRender(TGIS_Shape* shape, double value = 0);
  void unlockRender();
  // The look and legend caption of one zone: 1 .. Zones + 1 of the first
  // range, -1 .. -ZonesEx of the second. False when the index is no zone.
  bool LegendInfo(int32_t index, TGIS_ParamsSectionVector& section);
  // The current section, no longer serving a shape: the layer's own
  // changes (rendering) never go to a shape's section.
  TGIS_ParamsSectionVector* getParamsVector() const;

  // Interrupts an import (an abort of the busy protocol does the same).
  std::function<bool(int32_t pos, int32_t end)> OnImportProgress;

protected:
  // Field descriptions were changed in place through FieldInfo (names
  // included): the look-ups by name are made again.
  void fieldsChangedInPlace() { dropCaches(); }

  // ---- raw records: what a cursor format supplies
  // True for a layer whose records live in its files.
  virtual bool hasRawRecords() const { return false; }
  // Goes back before the first record (read buffers dropped, the header
  // read again).
  virtual void rawRewind() {}
  // The next record: false after the last one; shape is null for a record
  // that holds no shape (a null record), else the format's reused shape
  // over the record, with the record's uid and this layer.
  virtual bool rawNext(TGIS_Shape*& shape) {
    shape = nullptr;
    return false;
  }
  // The record of uid: false when the format cannot go to a record by uid
  // (the layer then walks to it); else shape, null when there is none.
  virtual bool rawRead(int32_t uid, TGIS_Shape*& shape) {
    (void)uid;
    shape = nullptr;
    return true;
  }
  // One shape's revert. Here the store's copy is dropped, so that the record
  // (file or table) shows again. A layer whose store is its only copy of the
  // file's objects (the load-all formats) reads the object again instead.
  // RevertShapes and RevertAll do not come here: they drop every copy.
  virtual void revertShape(int32_t uid) { dropStoreCopy(uid); }
  // Called before a value of shape is set (SetField, SetFieldAt) while
  // watchValues_ holds: a layer that saves its file by what changed notes
  // there what the shape's values were. Nothing here.
  virtual void valueChanging(const TGIS_Shape& shape) { (void)shape; }
  bool watchValues_ = false;
  // Drops the store's copy of uid with its edited values; nothing when the
  // store holds none.
  void dropStoreCopy(int32_t uid);
  // Puts a copy of fileShape, the shape of uid as fileLayer read it again
  // from this layer's file, into the store in place of the present copy
  // (dropped with its edited values): its geometry, and every value of
  // fileLayer's fields that this layer does not already give for it.
  TGIS_Shape* restoreStoreCopy(int32_t uid, const TGIS_Shape& fileShape, TGIS_LayerVector& fileLayer);
  // For a revertShape that reads the file again: false when the layer read
  // no file (every shape is new); the read error when the file went or
  // changed since it was read, as it can then no longer say what an object
  // was (the edit stays).
  bool fileToRevertFrom() const;
  // The files the last read of a load-all layer opened from the disk, or
  // looked for there by opening and did not find, each as it was just
  // before (see GisReadFilesRecord); fileToRevertFrom raises as well when
  // one of them went, changed or came since.
public:
  // Whether the last walk over the layer's cursor was stopped by the user
  // (Esc while its statement ran) rather than meeting its end: a copy of
  // the layer is then cut short. Layers whose walks cannot be stopped so
  // say no.
  virtual bool walkStoppedByUser() const { return false; }
  struct ReadFile {
    std::string Path;
    bool Present = false;
    int64_t MTimeNs = 0;
    uint64_t Size = 0;
    bool operator==(const ReadFile&) const = default;
  };

protected:
  std::vector<ReadFile> ReadFiles_;
  // Around the read of setUp: startReadFiles puts a recording source in
  // place of the disk; takeReadFiles puts the disk back and keeps what it
  // saw in ReadFiles_.
  void startReadFiles();
  void takeReadFiles();
  // Gives the layer its own source back when a failed read left the
  // recording one in its place.
  void dropLeftReadFiles();
  // Raises the read error naming the first file of ReadFiles_ that is no
  // longer as it was.
  void checkReadFiles() const;
  // revertShape of a load-all layer: file, a new layer of this one's class
  // set up to read what this one read, reads the file again (through the
  // layer's FileSource when it has one, else from the disk after the
  // fileToRevertFrom check), and the object of uid is put back; the store's
  // copy is dropped when uid was not read from the file (inFile false, or
  // no such object).
  void revertFromFile(int32_t uid, bool inFile, TGIS_LayerVector& file);
  friend void GisReadLayerAgain(TGIS_LayerVector& layer, std::unique_ptr<TGIS_LayerVector> fresh,
                                const std::function<void()>& beforeRead);
  friend void GisTakeWrittenFiles(TGIS_LayerVector& layer, std::shared_ptr<const cc::files::FileSource> own,
                                  std::vector<ReadFile> written);

  // Writes one piece with the attributes of the source shape it came from;
  // false when the format cannot hold it (it is then passed over). Here:
  // added to the store with its values.
  virtual bool rawWrite(const TGIS_Shape& piece, TGIS_Shape& source);
  // Forgets the last uid (the records were read again).
  void rawReset() {
    RawLastUid_ = -1;
    RawCurrent_ = nullptr;
    RawFound_.reset();
  }

  // The walk every import and export makes over a source: its cursor over
  // extent with scope as query, skipping deleted shapes, filtered by the
  // source's own Scope too unless the source is this layer (a save keeps
  // every shape; the Scope is put back); each shape, or with clip its part
  // inside extent (attributes of the whole shape), is handed to rawWrite
  // when it is not deleted and of shapeType (any for gisShapeTypeUnknown;
  // with lockType the first piece written fixes the type). Every hundredth shape
  // from the first, OnImportProgress and the source's viewer (busy with
  // busyText) may cancel: the answer is then false, as it is when the
  // user stopped the source's walk (its end is not the source's end).
  bool importWalk(TGIS_LayerVector* source, const TGIS_Extent& extent, TGIS_ShapeType shapeType,
                  const std::string& scope, bool clip, bool lockType, const std::string& busyText);
  // A writer's state for the time of one import: made in the layer's slot
  // (where rawWrite finds it) and dropped when the import ends, whatever
  // happens.
  template <class W>
  class ImportState {
  public:
    template <class... Args>
    explicit ImportState(std::unique_ptr<W>& slot, Args&&... args) : slot_(slot) {
      slot_ = std::make_unique<W>(std::forward<Args>(args)...);
    }
    ~ImportState() { slot_.reset(); }
    ImportState(const ImportState&) = delete;
    ImportState& operator=(const ImportState&) = delete;
    W& operator*() const { return *slot_; }

  private:
    std::unique_ptr<W>& slot_;
  };

private:
  TGIS_Variant valueOf(const TGIS_Shape* shape, int32_t index) const;
  // The write of SetField and SetFieldAt; name is the one errors report.
  void setFieldValue(TGIS_Shape& shape, int32_t index, const std::string& name,
                     const TGIS_Variant& value);
  bool syncJoin(const TGIS_Shape* shape);
  TGIS_Variant joinColumn(int32_t column) const;
  void dropCaches();
  void advanceStoreCursor();

  TGIS_StoreVector<std::unique_ptr<TGIS_Shape>> Store_;
  TGIS_FieldValues Values_;  // modified values by uid and field index
  std::vector<TGIS_FieldInfo> Fields_;
  // Field names in ASCII upper case (GisUpperCase), found by a name put in
  // upper case on the stack when it is short.
  mutable std::map<std::string, int32_t, std::less<>> NameCache_;
  mutable std::map<std::string, int32_t> StoredNameCache_;
  mutable int32_t LastFound_ = -1, LastFoundStored_ = -1;
  TGIS_ShapeType DefaultShapeType_ = gisShapeTypeUnknown;
  bool UseRTree_ = false;
  std::unique_ptr<TGIS_RTree> RTree_;
  // Fills an empty index with every shape of the layer, whatever the scope;
  // false when the viewer's busy protocol aborted it.
  bool buildRTree();

  std::vector<TGIS_Shape*> Candidates_;
  size_t CandidateHead_ = 0;

  // cursor
  TGIS_Shape* Current_ = nullptr;
  // the raw records' cursor: its shape, whether the records are done, and
  // the last uid once known
  TGIS_Shape* RawCurrent_ = nullptr;
  bool RawDone_ = true;
  int32_t RawLastUid_ = -1;
  // The records the search under way has taken since its rewind, so that a
  // walk aside can put the format back where the search stood.
  int32_t RawSteps_ = 0;
  // The record GetShape found by a walk, kept apart from the format's
  // reused shape (which the search under way holds again).
  std::unique_ptr<TGIS_Shape> RawFound_;
  TGIS_Shape* nextRawOrAdded();
  // Walks every record of the files, whatever the search's extent and
  // query, the layer's Scope and ScopeExtent, giving each (null records
  // passed over) to visit until it answers false; then the format stands
  // again where the search under way stood, its current shape unchanged.
  void rawWalkAside(const std::function<bool(TGIS_Shape&)>& visit);
  int32_t CursorPos_ = -1;
  // Set while setUp reads the layer's file: a shape appended to the store
  // packs the one before it (complete by then) into one block of the size
  // it takes (TGIS_Shape::ReleaseSlack), so that the blocks it grew
  // through serve the next shape; setUp2 packs the last.
  bool PackOnAppend_ = false;
  void packLastStored();
  TGIS_Extent CursorExtent_ = GisNoWorld();
  std::string CursorQuery_;
  bool SkipDeleted_ = true;
  TGIS_SqlQuery Query_;
  bool QueryOk_ = false;
  int32_t BindingBase_ = -1;
  bool IndexSearch_ = false;
  TGIS_Extent IndexExtent_ = GisNoWorld();
  // relation filter: a copy of the caller's shape, the pattern, the engine
  // prepared with the shape
  std::unique_ptr<TGIS_Shape> RelationShape_;
  std::string RelationPattern_;
  std::unique_ptr<TGIS_Topology> RelationEngine_;

  // render: the groups saved by lockRender and the section's serial
  std::unique_ptr<TGIS_ParamsAbstract> SavedGroups_[5];
  int32_t SavedSerial_ = 0;

  // join
  std::unique_ptr<cc::db::DbCursor> Join_;
  std::shared_ptr<cc::ado::Recordset> JoinADO_;
  cc::dbx::TDataSet* JoinDB_ = nullptr;
  std::string JoinPrimary_, JoinForeign_;
  bool JoinActive_ = false, JoinRestart_ = false;
  int32_t JoinLastUid_ = -1, JoinPrimaryId_ = -2, JoinForeignColumn_ = -1;
  TGIS_Variant JoinLastKey_, JoinLastRowKey_;
};

// Clears a layer's scope extent while the whole layer is walked (a save of
// the layer, a writer copying it), and puts it back: the extent limits
// searches, not what the layer holds.
class TGIS_WholeScopeExtent {
public:
  // when: false leaves the scope extent as it is (a copy from another
  // layer shows what that layer's scope extent lets through).
  explicit TGIS_WholeScopeExtent(TGIS_LayerVector& layer, bool when = true)
      : layer_(layer), extent_(layer.ScopeExtent) {
    if (when) layer_.ScopeExtent = GisNoWorld();
  }
  ~TGIS_WholeScopeExtent() { layer_.ScopeExtent = extent_; }
  TGIS_WholeScopeExtent(const TGIS_WholeScopeExtent&) = delete;
  TGIS_WholeScopeExtent& operator=(const TGIS_WholeScopeExtent&) = delete;

private:
  TGIS_LayerVector& layer_;
  TGIS_Extent extent_;
};

// Clears a layer's scope (its query text) while the whole layer is walked,
// and puts it back.
class TGIS_WholeScope {
public:
  explicit TGIS_WholeScope(TGIS_LayerVector& layer) : layer_(layer), scope_(layer.Scope) { layer_.Scope.clear(); }
  ~TGIS_WholeScope() { layer_.Scope = scope_; }
  TGIS_WholeScope(const TGIS_WholeScope&) = delete;
  TGIS_WholeScope& operator=(const TGIS_WholeScope&) = delete;

private:
  TGIS_LayerVector& layer_;
  std::string scope_;
};
