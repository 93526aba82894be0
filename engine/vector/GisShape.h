// Vector features: one shape object per feature, its geometry held in one
// buffer laid out as the body of a shapefile record (without the leading
// type word), the lock protocol that governs extent and projection work, the
// four shape kinds, transformations, the plane tests and the measuring and
// reshaping operations.
//
// A shape lives in one of three ways: mapped (its buffers point into a record
// that its layer owns; it never writes there), owned (its own buffers) or
// detached (no layer at all). Every change first turns a mapped shape into an
// owned one.
//
// Coordinates read with GetPoint are the viewer's (the layer projects them)
// while the lock level is below gisLockProjection; at that level and above
// they are the stored ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/GisBaseObject.h"
#include "engine/core/GisDefs.h"
#include "engine/core/GisParams.h"
#include "engine/core/GisTypes.h"
#include "engine/viewer/GisShapeAbstract.h"

class IGIS_LayerVectorHooks;
class TGIS_RTree;
class TGIS_Shape;
class TGIS_Viewer;

// What a shape asks of its layer. The vector layer implements this contract;
// a shape borrows its layer and never owns it.
class TGIS_LayerVectorContract {
public:
  virtual ~TGIS_LayerVectorContract() = default;

  // Layer (stored) coordinates to the viewer's, and back.
  virtual TGIS_Point Project(const TGIS_Point& ptg) const = 0;
  virtual TGIS_Point Unproject(const TGIS_Point& ptg) const = 0;
  // A layer extent in the viewer's coordinates.
  virtual TGIS_Extent projectExtent(const TGIS_Extent& extent) const = 0;
  // False when layer and viewer coordinates are the same, so points need
  // no conversion.
  virtual bool convertsPoints() const { return true; }

  // The layer's extent in layer coordinates.
  virtual TGIS_Extent getExtent() const = 0;
  virtual void setExtent(const TGIS_Extent& extent) = 0;
  // Marks the layer's content as changed.
  virtual void setIsModified(bool modified) = 0;
  // The kind of shape the layer holds (unknown when mixed or not known).
  virtual TGIS_ShapeType getDefaultShapeType() const { return gisShapeTypeUnknown; }

  // The layer's spatial index, used while UseRTree is on (nil: none).
  virtual bool getUseRTree() const = 0;
  virtual void setUseRTree(bool use) = 0;
  virtual TGIS_RTree* getRTree() = 0;

  // The store of editable copies: the copy stored for a uid (nil: none);
  // and storing a new copy, kept sorted by uid. The layer moves its cursor
  // as the store grows and makes the copy current when source was current.
  virtual TGIS_Shape* getShapePos(int32_t uid) = 0;
  virtual TGIS_Shape* storeEditable(std::unique_ptr<TGIS_Shape> copy, const TGIS_Shape* source) = 0;
  // The uid a new feature of the layer gets.
  virtual int32_t GetNewUid() = 0;
  // A shape just stored as a new feature of the layer copied from source
  // (AddShape of a shape, AddToLayer): a layer that writes each feature as
  // the one it came from notes it. Nothing here.
  virtual void shapeCopied(const TGIS_Shape& copy, const TGIS_Shape& source) {
    (void)copy;
    (void)source;
  }

  // What a shape needs to draw itself: the viewer the layer draws in (none:
  // the shape draws nothing), the layer's current parameter section, and
  // whether the layer is drawing with its IgnoreShapeParams switch set
  // (shapes then draw with the layer's section, not their own).
  virtual TGIS_Viewer* getShapeViewer() const { return nullptr; }
  virtual TGIS_ParamsSectionVector* getShapeParams() const { return nullptr; }
  virtual bool getDrawingIgnoreShapeParams() const { return false; }
  // Asks the layer's viewer to redraw the area of the shape (nothing
  // without a viewer).
  virtual void invalidateShape(const TGIS_Shape&, bool /*deep*/) {}
  // The layer draws straight onto the viewer's window (not through a cache
  // of its own).
  virtual bool getDirectMode() const { return false; }
};

// Result of an operation that either makes a new shape (owned here) or works
// on an existing one (borrowed). Empty when the operation does not apply.
struct TGIS_ShapeResult {
  std::unique_ptr<TGIS_Shape> Owned;
  TGIS_Shape* Shape = nullptr;

  explicit operator bool() const { return Shape != nullptr; }
  TGIS_Shape* operator->() const { return Shape; }
  TGIS_Shape* get() const { return Shape; }
};

// A raw geometry record (header followed by points) with its size in bytes.
// Is3D: the points are followed by one Z (a double) per point, in the same
// order, and the shape made over the record is a 3-D one.
struct TGIS_ShapeRecord {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  bool Is3D = false;
};

// Numbers of the shape record header.
constexpr size_t GIS_SHAPE_BOX_SIZE = 32;
constexpr size_t GIS_SHAPE_MULTIPOINT_HEADER = 36;
constexpr size_t GIS_SHAPE_PARTS_HEADER = 40;
constexpr size_t GIS_SHAPE_POINT_SIZE = 16;
// A point with its Z.
constexpr size_t GIS_SHAPE_POINT3D_SIZE = 24;
constexpr double GIS_SHAPE_NO_DISTANCE = 1.7e308;

// Blocks of the vector store's memory (defined with the store's other
// memory in GisFieldValues.h).
void* GisStoreBlockGet(size_t bytes);
void GisStoreBlockPut(void* block, size_t bytes) noexcept;

// A shape's own drawing section, held by one shape or shared by many (a
// reader giving many shapes the same look keeps one section for them): the
// section and a count of its holders in one small block of the store, so
// that a shape spends one pointer on it. Copies share; the last holder
// frees the section.
class TGIS_ShapeParamsRef {
public:
  TGIS_ShapeParamsRef() = default;
  // Holds the section (none: an empty handle).
  explicit TGIS_ShapeParamsRef(std::unique_ptr<TGIS_ParamsSectionVector> section);
  TGIS_ShapeParamsRef(const TGIS_ShapeParamsRef& other) noexcept : block_(other.block_) {
    if (block_) block_->Holders.fetch_add(1, std::memory_order_relaxed);
  }
  TGIS_ShapeParamsRef(TGIS_ShapeParamsRef&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  TGIS_ShapeParamsRef& operator=(TGIS_ShapeParamsRef other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~TGIS_ShapeParamsRef() { reset(); }
  void reset() noexcept;
  TGIS_ParamsSectionVector* get() const { return block_ ? block_->Section : nullptr; }
  TGIS_ParamsSectionVector& operator*() const { return *block_->Section; }
  TGIS_ParamsSectionVector* operator->() const { return block_->Section; }
  explicit operator bool() const { return block_ != nullptr; }
  // Holders of the section (0 for an empty handle).
  int32_t use_count() const { return block_ ? block_->Holders.load(std::memory_order_acquire) : 0; }

private:
  struct Block {
    std::atomic<int32_t> Holders;
    TGIS_ParamsSectionVector* Section;
  };
  Block* block_ = nullptr;
};

class TGIS_Shape : public TGIS_ShapeAbstract {
public:
  // Shape objects live in the store's blocks (GisStoreBlockGet); a delete
  // through the virtual destructor gives back the size of the kind made.
  static void* operator new(size_t bytes) { return GisStoreBlockGet(bytes); }
  static void operator delete(void* block, size_t bytes) noexcept { GisStoreBlockPut(block, bytes); }

  TGIS_Shape(const TGIS_Shape* source, TGIS_ShapeRecord record, bool mapped, int32_t uid,
             TGIS_LayerVectorContract* layer);
  TGIS_Shape(const TGIS_Shape&) = delete;
  TGIS_Shape& operator=(const TGIS_Shape&) = delete;
  ~TGIS_Shape() override;

  // Re-initialises the shape in place (a cursor reuses one object this way).
  // A record wins over the source's buffers; it is checked against its size
  // before use (EGIS_Exception with the bad-format message otherwise).
  void Recreate(const TGIS_Shape* source, TGIS_ShapeRecord record, bool mapped, int32_t uid,
                TGIS_LayerVectorContract* layer);
  // Refuses another kind (GIS_RS_ERR_WRONGSHAPE).
  void Assign(const TGIS_Shape& shape);

  virtual std::unique_ptr<TGIS_Shape> CreateCopy() const = 0;
  std::unique_ptr<TGIS_Shape> AsPoint() const;
  std::unique_ptr<TGIS_Shape> AsMultiPoint() const;
  std::unique_ptr<TGIS_Shape> AsArc() const;
  std::unique_ptr<TGIS_Shape> AsPolygon() const;

  // ----------------------------------------------------------- state
  int32_t getUid() const { return Uid_; }
  TGIS_ShapeType getShapeType() const { return ShapeType_; }
  TGIS_LayerVectorContract* getLayer() const { return Layer_; }
  bool getIsEmpty() const { return IsEmpty_; }
  bool getMapped() const { return Mapped_; }
  bool getInIndex() const { return InIndex_; }
  TGIS_Lock getLockLevel() const { return LockLevel_; }
  bool getChangedWhileLocked() const { return ChangedWhileLocked_; }
  TGIS_Extent getIndexedExtent() const {
    if (IndexedIsExtent_) return getExtent();
    if (HasSide_) return ext_.Side->IndexedExtent;
    return IndexedNoWorld_ ? GisNoWorld() : TGIS_Extent{};
  }
  bool getDeleted() const { return Deleted_; }
  bool getFixed() const { return Fixed_; }
  void setFixed(bool v) { Fixed_ = v; }
  bool getHidden() const { return Hidden_; }
  void setHidden(bool v) { Hidden_ = v; }
  bool getSelected() const { return Selected_; }
  void setSelected(bool v) { Selected_ = v; }
  bool getEditable() const { return Editable_; }
  bool getAdded() const { return Added_; }
  void setAdded(bool v) { Added_ = v; }
  bool getTouched() const { return Touched_; }
  // A reader's shape, complete, reads as not changed since (its geometry is
  // what the file holds).
  void clearTouched() { Touched_ = false; }
  uint8_t getReserved() const { return Reserved_; }
  // A 3-D shape keeps a Z beside every point; a 2-D shape keeps X and Y
  // only (and costs nothing more). Set on a shape with points, they get Z
  // 0; cleared, their Z are dropped. The flag stays through Reset.
  bool getIs3D() const { return Is3D_; }
  void setIs3D(bool is3D);
  void setReserved(uint8_t v) { Reserved_ = v; }

  // ----------------------------------------------------------- parameters
  // The section the shape draws with: its own (LocalParams) unless its
  // layer is drawing with IgnoreShapeParams, else the layer's current
  // section; without a layer a default section of the shape. The section
  // is linked to this shape, so that a change made through it gives the
  // shape a section of its own (copy on write) instead of changing the
  // layer's.
  TGIS_ParamsSectionVector* getParams() override;
  // The same section without the link: what drawing reads.
  TGIS_ParamsSectionVector* getParamsEx() const;
  // The shape takes a copy of the section as its own.
  void setParams(const TGIS_ParamsSectionVector& section);
  bool getLocalParams() const override { return bool(localParams()); }
  // True: a section of its own copied from the layer's current one (the
  // defaults without a layer), unless it has one; false: as RevertParams.
  void setLocalParams(bool local);
  // Takes the section as it is (no copy); none frees the shape's own.
  void SetParamsInternal(std::unique_ptr<TGIS_ParamsSectionVector> section) override;
  // Takes a section that other shapes hold too, as its own (a reader
  // giving many shapes the same look keeps one section for them). Edits
  // through getParams or setLocalParams give the shape a copy first; the
  // section must carry no Shape link and must not be changed through
  // getParamsEx while shared.
  void SetParamsShared(TGIS_ShapeParamsRef section);
  // Takes other's own section as its own too, shared (the same rules).
  void ShareParams(const TGIS_Shape& other) {
    // A shared section is linked to no one shape.
    if (const TGIS_ShapeParamsRef& p = other.localParams()) p->Shape = nullptr;
    SetParamsShared(other.localParams());
  }
  // Frees the shape's own section: the layer's applies again.
  virtual void RevertParams();

  // ----------------------------------------------------------- on screen
  // All of these work on the viewer of the shape's layer and do nothing
  // without one (GisShapeDrawViewer.cpp).
  TGIS_Viewer* getViewer() const;
  // Draws the shape by its kind with getParamsEx on the viewer's canvas;
  // hidden, deleted and empty shapes draw nothing. Lines and polygons are
  // cut to the visible extent grown by an inch, a multipoint to the
  // 16000-pixel window; a point outside that window is not drawn.
  virtual void Draw();
  // The vertices for the editor (numbers on request) and the tracking dots.
  virtual void DrawEditingPoints(int32_t activePart = -1, int32_t activePoint = -1,
                                 bool numbers = false);
  virtual void DrawTrackingPoints();
  // Draws a copy in the flash colours: on a window a bounded number of
  // blinks (see GisShapeDrawFlash.h), then the copy's box is invalidated;
  // on other devices one picture. Nothing while the viewer is locked.
  virtual void Flash(int32_t times, int32_t delay);
  // The projected extent, or the full bounding box while the viewer paints
  // in part.
  TGIS_Extent getBoundingBox() const;
  // The projected extent grown by what the shape's parameters draw around
  // it (line and outline widths, markers, labels).
  virtual TGIS_Extent getBoundingBoxFull() const;
  // The size below which the layer does not draw the shape while painting
  // (twips, or pixels when negative); 0: always drawn.
  virtual int32_t getSmartSize() const;
  // The point lies outside the drawing window of the mode: 0 the window of
  // +-16000 pixels around the surface, 1 the visible extent grown by an
  // inch, 2 the visible extent. True without a viewer.
  bool isTruncatedPoint(const TGIS_Point& ptg, int32_t mode) const;
  // The part of the shape inside the drawing window of the mode: the shape
  // itself, a clipped copy kept in holder, or none. Mode 0 cuts only a shape
  // that spans 16000 pixels or more.
  const TGIS_Shape* getTruncatedShape(int32_t mode, std::unique_ptr<TGIS_Shape>& holder) const;

  // ----------------------------------------------------------- geometry buffer
  size_t PartsSize() const;
  size_t PointsSize() const;
  size_t GeometrySize() const { return PartsSize() + PointsSize(); }
  // The geometry as record bytes: header followed by points.
  std::vector<uint8_t> getGeometry() const;

  virtual TGIS_Extent getExtent() const;
  // The box of the points as the viewer sees them.
  TGIS_Extent getProjectedExtent() const;

  // ----------------------------------------------------------- locks
  virtual void Lock(TGIS_Lock level);
  virtual void Unlock();

  // ----------------------------------------------------------- points
  virtual int32_t GetNumParts() const;
  virtual int32_t GetNumPoints() const;
  virtual int32_t GetPartSize(int32_t part) const;
  virtual int32_t getPartOffset(int32_t part) const;
  virtual TGIS_Point GetPoint(int32_t part, int32_t index) const;
  // The points GetPoint gives for index 0 .. GetPartSize(part) - 1, into out
  // (cleared first), with the part's bounds checked once, not point by point.
  void getPartPoints(int32_t part, std::vector<TGIS_Point>& out) const;
  void GetPointEx(int32_t part, int32_t index, double& x, double& y) const;
  TGIS_Point3D GetPoint3D(int32_t part, int32_t index) const;
  void GetPoint3DEx(int32_t part, int32_t index, double& x, double& y, double& z, double& m) const;
  TGIS_Point GetFirstPoint() const;
  TGIS_Point3D GetFirstPoint3D() const;
  TGIS_Point GetLastPoint() const;
  TGIS_Point3D GetLastPoint3D() const;

  // ----------------------------------------------------------- building
  virtual void AddPart();
  virtual void AddPoint(const TGIS_Point& ptg) = 0;
  // On a 3-D shape the point keeps its Z (M is not kept); on a 2-D shape
  // as AddPoint.
  void AddPoint3D(const TGIS_Point3D& ptg) {
    if (Is3D_) addPointZ({ptg.X, ptg.Y}, ptg.Z);
    else AddPoint({ptg.X, ptg.Y});
  }
  // As setPoint, with the Z kept on a 3-D shape.
  void setPoint3D(int32_t part, int32_t index, const TGIS_Point3D& ptg);
  // A run of points appended to the last part (a first part when there is
  // none) as AddPoint3D of each would append them, point i with the height
  // zs[i] (0 when zs is empty; zs, when given, as long as pts). A locked
  // line or polygon takes the run with one edit and its room made once;
  // any other shape point by point.
  void AddPoints(std::span<const TGIS_Point> pts, std::span<const double> zs = {});
  // The geometry of a 3-D shape as a record with Is3D (header, points, one
  // Z per point); of a 2-D shape as getGeometry.
  std::vector<uint8_t> getGeometry3D() const;
  // Packs the owned geometry of a complete shape (a reader's) into one block
  // of the size it takes: header, points and their Z end to end, no room to
  // spare. The first change afterwards moves it back to buffers that can
  // grow. Nothing changes for a point or a shape over a mapped record.
  void ReleaseSlack();
  virtual void Reset();
  // Rebuilds this geometry from the source's parts and points through this
  // kind's rules. Nil: nothing.
  void CopyGeometry(const TGIS_Shape* source);

  // ----------------------------------------------------------- layer side
  bool IsEditable() const;
  // This shape when editable, else the layer's editable copy of it.
  TGIS_Shape* MakeEditable();
  // MakeEditable for a shape made anew for its layer as a new feature: the
  // shape itself becomes the layer's stored editable copy (no second copy
  // is made); when the layer already stores a copy of its uid, that copy
  // is made editable and returned instead. Nil without a shape or layer.
  static TGIS_Shape* StoreAsEditable(std::unique_ptr<TGIS_Shape> shape);
  void Delete();
  // Adds a copy of the shape to its own layer as a new feature: a new uid,
  // Added and Editable, the field values copied by name, entered into the
  // index. Returns the copy (owned by the layer); nil without a layer.
  TGIS_Shape* AddToLayer();
  void AddToIndex();
  void UpdateIndex();
  bool ManageRTree() const;

  // ----------------------------------------------------------- transforms
  // Affine transform of every point about origin: a 3 x 3 matrix by columns
  // (c[0..8]) and a translation (c[9..11]). copy: on a new shape, else on
  // the editable shape.
  TGIS_ShapeResult Transform(const TGIS_Point3D& origin, const double (&c)[12], bool copy);
  // Appends an elliptic arc to the last part.
  void StrokeArc(const TGIS_Point& center, double radiusX, double radiusY, double startAngle,
                 double endAngle, double rotation, int32_t segments);
  TGIS_Point GetSnapPoint(const TGIS_Point& ptg, double prec, double& dist) const;
  TGIS_Point3D GetSnapPoint3D(const TGIS_Point3D& ptg, double prec, double& dist) const;
  bool AddPointBearing(double angle, double distance, bool absolute);
  // Moves the shape (its editable copy, when it is a layer's) so that its
  // centroid lands on ptg. With a layer, ptg first snaps to the nearest
  // point of the nearest visible shape of that layer within tolerance
  // (never of this shape itself). An empty shape becomes a single point
  // there. The old and the new place are invalidated in the viewer.
  void SetPosition(const TGIS_Point& ptg, IGIS_LayerVectorHooks* layer, double tolerance);

  // ----------------------------------------------------------- measures
  double Distance(const TGIS_Point& ptg, double prec) const;
  virtual double Distance2Part(const TGIS_Point& ptg, double prec, int32_t part,
                               TGIS_Point& nearest) const = 0;
  double Distance2Shape(const TGIS_Shape* shape) const;
  virtual TGIS_Point Centroid() const { return {0, 0}; }
  // Redraws the shape's area in its layer's viewer (deep: the layers'
  // caches too); nothing for an empty shape.
  void Invalidate(bool deep) const {
    if (!IsEmpty_ && Layer_) Layer_->invalidateShape(*this, deep);
  }
  virtual TGIS_Point PointOnShape() const { return Centroid(); }
  virtual double Area() const { return 0; }
  virtual double Length() const { return 0; }
  virtual double PartLength(int32_t) const { return 0; }
  double GetAngle(bool fromEnd) const;

  // ----------------------------------------------------------- reshaping
  std::vector<std::unique_ptr<TGIS_Shape>> Split();
  TGIS_ShapeResult Join(const TGIS_Shape* shape, bool asNew);
  TGIS_ShapeResult Reverse(bool asNew);
  TGIS_ShapeResult Simplify(double tolerance, bool asNew);
  TGIS_ShapeResult Smooth(int32_t segments, bool asNew);
  // Spatial tests, relations and overlays of this shape with another
  // (GisShapeRelate.cpp); the relations and overlays go through a topology.
  bool IsInsideExtent(const TGIS_Extent& extent, TGIS_InsideType type) const;
  bool IsInsideCircle(const TGIS_Point& centre, double radius, TGIS_InsideType type) const;
  bool IsInsidePolygon(const TGIS_Shape* polygon, TGIS_InsideType type) const;
  bool IsCommonPoint(const TGIS_Shape* shape) const;
  std::unique_ptr<TGIS_PointList> GetCrossings(const TGIS_Shape* shape) const;
  bool Relate(const TGIS_Shape* shape, const std::string& pattern) const;
  bool Equality(const TGIS_Shape* shape) const;
  bool Disjoint(const TGIS_Shape* shape) const;
  bool Intersect(const TGIS_Shape* shape) const;
  bool Touch(const TGIS_Shape* shape) const;
  bool Cross(const TGIS_Shape* shape) const;
  bool Within(const TGIS_Shape* shape) const;
  bool Contains(const TGIS_Shape* shape) const;
  bool Overlap(const TGIS_Shape* shape) const;
  TGIS_ShapeResult Combine(TGIS_Shape* shape, TGIS_TopologyCombineType operation, bool asNew);
  TGIS_ShapeResult Union(TGIS_Shape* shape, bool asNew);
  TGIS_ShapeResult Intersection(TGIS_Shape* shape, bool asNew);
  TGIS_ShapeResult Difference(TGIS_Shape* shape, bool asNew);
  TGIS_ShapeResult SymmetricalDifference(TGIS_Shape* shape, bool asNew);
  // Values of the fields of the source's layer into the fields of the same
  // name of this shape's layer (layers providing TGIS_LayerFieldsContract).
  void CopyFields(const TGIS_Shape* source);
  std::unique_ptr<TGIS_Shape> GetIntersect(const TGIS_Extent& extent) const {
    return getIntersectInternal(extent, false);
  }
  virtual std::unique_ptr<TGIS_Shape> getIntersectInternal(const TGIS_Extent& extent,
                                                           bool forDrawing) const;

  // Encodings (GisGeometryFactory.cpp): a new shape decoded for this
  // shape's layer (uid -1, errors raised); this shape's geometry replaced
  // by a decoded one of the same kind (reset for another kind); this
  // shape's stored geometry encoded (nothing for an empty shape).
  std::unique_ptr<TGIS_Shape> CreateFromWKT(std::string_view wkt) const;
  std::unique_ptr<TGIS_Shape> CreateFromWKB(std::span<const uint8_t> wkb) const;
  std::unique_ptr<TGIS_Shape> CreateFromGDO(std::span<const uint8_t> gdo) const;
  void ImportFromWKT(std::string_view wkt);
  void ImportFromWKB(std::span<const uint8_t> wkb);
  void ImportFromGDO(std::span<const uint8_t> gdo);
  void ImportFromVAR(std::span<const uint8_t> var);
  std::string ExportToWKT() const;
  std::vector<uint8_t> ExportToWKB() const;
  std::vector<uint8_t> ExportToGDO() const;
  std::vector<uint8_t> ExportToVAR() const;

protected:
  virtual void setPoint(int32_t part, int32_t index, const TGIS_Point& ptg);
  // The kind's AddPoint with the point's Z (kept on a 3-D shape).
  virtual void addPointZ(const TGIS_Point& ptg, double z) = 0;
  // setPoint of lines and rings with the point's Z.
  void setPointZ(int32_t part, int32_t index, const TGIS_Point& ptg, double z);
  virtual void setExtentByPoint(const TGIS_Point& ptg);
  void touchLayer();
  // touchLayer of an index entry made or moved: the layer changes, the
  // geometry does not (the shape does not read as touched for it).
  void touchIndex();
  void unmapGeometry();
  // Start of every edit of the geometry: own buffers, no longer fixed, layer told.
  void beginEdit();
  // Start of adding a vertex to the last part of a line or ring: opens a first
  // part when there is none and gives an empty part the point twice (the least
  // line or ring). Returns false when that completed the add; otherwise `q` is
  // the point as stored and `part`, `size` are the last part and its size.
  bool beginPartPoint(const TGIS_Point& ptg, double z, TGIS_Point& q, int32_t& part,
                      int32_t& size);
  // fromZ: where the Z of the points held now are (nil: zData()).
  void duplicateGeometry(const uint8_t* fromZ = nullptr);
  // Room for one more part index and one more point.
  void reallocGeometry();
  // Points the buffers into a record after checking it.
  void prepareGeometry(TGIS_ShapeRecord record);
  void freeGeometry();
  // Bytes of the header as it stands (also while no point is stored).
  size_t headerBytes() const;
  void computeIsEmpty();
  // Stored point, no projection; index into the point array.
  TGIS_Point rawPoint(int32_t index) const;
  void writeRawPoint(int32_t index, const TGIS_Point& ptg, double z = 0);
  // Z of a stored point (0 on a 2-D shape); written only on a 3-D shape.
  double rawZ(int32_t index) const;
  void writeRawZ(int32_t index, double z);
  // Where the Z of a 3-D shape's points start (nil for a 2-D shape or no
  // points): after the points in a record; in an owned buffer after the
  // room for points (24 bytes a point: 16 of X and Y, 8 of Z); for an owned
  // point in the spare bytes of the owned storage.
  const uint8_t* zData() const;
  uint8_t* zData() { return const_cast<uint8_t*>(std::as_const(*this).zData()); }
  // Bytes of X and Y the owned point buffer has room for.
  size_t pointsRoom() const;
  int32_t storedPoints() const;
  void setStoredPoints(int32_t n);
  void setBox(const TGIS_Extent& e);
  TGIS_Extent box() const;
  // Incoming point in stored coordinates.
  TGIS_Point toStored(const TGIS_Point& ptg) const;
  TGIS_Point toViewer(const TGIS_Point& ptg) const;
  void recomputeBox();
  std::unique_ptr<TGIS_Shape> newOfKind(TGIS_ShapeType type, TGIS_LayerVectorContract* layer,
                                        int32_t uid) const;
  TGIS_ShapeResult asNewResult(std::unique_ptr<TGIS_Shape> r, bool asNew);
  std::unique_ptr<TGIS_Shape> clipParts(const TGIS_Extent& e, bool forDrawing) const;

  // A layer may hold millions of shapes: the small members come first and
  // the flags are bits, so that the object packs tight.
  int32_t Uid_ = 0;
  TGIS_ShapeType ShapeType_ = gisShapeTypeUnknown;
  TGIS_Lock LockLevel_ = gisLockNone;
  uint8_t Reserved_ = 0;
  bool IsEmpty_ : 1 = true;
  bool InIndex_ : 1 = false;
  bool ChangedWhileLocked_ : 1 = false;
  bool Mapped_ : 1 = false;
  bool Deleted_ : 1 = false;
  bool Fixed_ : 1 = false;
  bool Hidden_ : 1 = false;
  bool Selected_ : 1 = false;
  bool Editable_ : 1 = false;
  bool Added_ : 1 = false;
  bool Touched_ : 1 = false;
  bool Is3D_ : 1 = false;
  bool IndexedNoWorld_ : 1 = false;
  // The indexed extent is the shape's own extent as it stands (a shape
  // stored as its layer's editable copy, most of a large layer, needs no
  // side data for it); pinIndexedExtent makes it a value of its own before
  // the geometry changes.
  bool IndexedIsExtent_ : 1 = false;
  // The shape has side data (see ext_).
  mutable bool HasSide_ : 1 = false;
  TGIS_LayerVectorContract* Layer_ = nullptr;
  uint8_t* Header_ = nullptr;
  uint8_t* Points_ = nullptr;
  // What few shapes of a large layer need, kept aside so that the others
  // do not carry it: the extent under which the shape was last entered in
  // its layer's index, and the section of a shape without a layer, made on
  // first use. Without side data the indexed extent is the empty one, or
  // the no-world extent (a shape made empty for its layer, most of a large
  // layer) when IndexedNoWorld_ says so.
  struct SideData {
    // From the store's blocks, as the shapes (a layer with an index gives
    // every shape its side data).
    static void* operator new(size_t bytes) { return GisStoreBlockGet(bytes); }
    static void operator delete(void* block, size_t bytes) noexcept { GisStoreBlockPut(block, bytes); }
    TGIS_Extent IndexedExtent{};
    std::unique_ptr<TGIS_ParamsSectionVector> DefaultParams;
    // The shape's own section, once the shape has side data.
    TGIS_ShapeParamsRef Params;
  };
  // The shape's own section (LocalParams) and its side data share one
  // word: the section's handle while the shape has no side data (most
  // shapes, a reader's shapes with a look of their own included), the side
  // data, which then holds the handle, once it has (HasSide_). The side
  // data stays until the shape goes.
  union ParamsOrSide {
    ParamsOrSide() noexcept : Params() {}
    ~ParamsOrSide() {}
    TGIS_ShapeParamsRef Params;
    SideData* Side;
  };
  mutable ParamsOrSide ext_;
  TGIS_ShapeParamsRef& localParams() const { return HasSide_ ? ext_.Side->Params : ext_.Params; }
  SideData& side() const {
    if (!HasSide_) {
      auto made = std::make_unique<SideData>();
      made->IndexedExtent = getIndexedExtent();
      made->Params = std::move(ext_.Params);
      ext_.Params.~TGIS_ShapeParamsRef();
      ext_.Side = made.release();
      HasSide_ = true;
    }
    return *ext_.Side;
  }
  void setIndexedExtent(const TGIS_Extent& e);
  // The extent the shape has now becomes its indexed extent (as the
  // layer's store keeps it).
  void indexAtOwnExtent();
  void pinIndexedExtent() {
    if (IndexedIsExtent_) setIndexedExtent(getExtent());
  }

private:
  // A shared section becomes the shape's own copy, linked to it.
  void unshareParams();
  friend class TGIS_ShapePoint;
  friend class TGIS_ShapeMultiPoint;
  friend class TGIS_ShapeArc;
  friend class TGIS_ShapePolygon;
  // What the shape owns. A point keeps its one point in place, so a point
  // costs no allocation beyond the object; the other kinds keep a header
  // and a point buffer on the heap, each with its capacity in bytes (the
  // header says what is used). Buffers are zero-filled when made or grown.
  struct HeapBuffers {
    uint8_t* Header;
    uint8_t* Points;
    uint32_t HeaderCapacity;
    uint32_t PointsCapacity;
  };
  union OwnedGeometry {
    HeapBuffers Heap;
    alignas(8) uint8_t Point[GIS_SHAPE_POINT_SIZE];
  } own_{};
  // An owned point keeps its Z in the bytes beyond the point.
  static_assert(sizeof(OwnedGeometry) >= GIS_SHAPE_POINT3D_SIZE);
  bool ownsInPlace() const { return ShapeType_ == gisShapeTypePoint; }
  // The owned geometry is packed (ReleaseSlack): one block, held in
  // Heap.Header with its size, the points inside it (Heap.PointsCapacity 0).
  bool packedGeometry() const {
    return !ownsInPlace() && own_.Heap.Points && own_.Heap.PointsCapacity == 0;
  }
  // Gives up the heap buffers (the caller frees them) / frees them.
  HeapBuffers takeHeap();
  static void freeHeap(HeapBuffers& b);
  // The owned header or point buffer made anew with a capacity (content
  // dropped), or grown to one (content kept).
  void newOwnHeader(size_t capacity);
  void growOwnHeader(size_t capacity);
  void newOwnPoints(size_t capacity);
  void growOwnPoints(size_t capacity);
  // As growOwnPoints, the new room zeroed a block at a time with `chance()`
  // between the blocks: false leaves the points as they were.
  bool growOwnPointsInBlocks(size_t capacity, const std::function<bool()>& chance);
};

class TGIS_ShapePoint : public TGIS_Shape {
public:
  TGIS_ShapePoint(const TGIS_Shape* source = nullptr, TGIS_ShapeRecord record = {},
                  bool mapped = false, int32_t uid = 0, TGIS_LayerVectorContract* layer = nullptr);
  std::unique_ptr<TGIS_Shape> CreateCopy() const override;
  TGIS_Extent getExtent() const override;
  void Unlock() override;
  int32_t GetNumParts() const override;
  int32_t GetNumPoints() const override;
  int32_t GetPartSize(int32_t part) const override;
  int32_t getPartOffset(int32_t) const override { return 0; }
  TGIS_Point GetPoint(int32_t part, int32_t index) const override;
  void AddPart() override;
  void AddPoint(const TGIS_Point& ptg) override { addPointZ(ptg, 0); }
  double Distance2Part(const TGIS_Point& ptg, double prec, int32_t part,
                       TGIS_Point& nearest) const override;
  TGIS_Point Centroid() const override;
  std::unique_ptr<TGIS_Shape> getIntersectInternal(const TGIS_Extent& extent,
                                                   bool forDrawing) const override;

protected:
  void addPointZ(const TGIS_Point& ptg, double z) override;
  void setPoint(int32_t, int32_t, const TGIS_Point&) override {}
  void setExtentByPoint(const TGIS_Point&) override {}
};

class TGIS_ShapeMultiPoint : public TGIS_Shape {
public:
  TGIS_ShapeMultiPoint(const TGIS_Shape* source = nullptr, TGIS_ShapeRecord record = {},
                       bool mapped = false, int32_t uid = 0,
                       TGIS_LayerVectorContract* layer = nullptr);
  std::unique_ptr<TGIS_Shape> CreateCopy() const override;
  int32_t GetNumParts() const override;
  int32_t GetNumPoints() const override;
  int32_t GetPartSize(int32_t part) const override;
  int32_t getPartOffset(int32_t) const override { return 0; }
  TGIS_Point GetPoint(int32_t part, int32_t index) const override;
  void AddPart() override;
  void AddPoint(const TGIS_Point& ptg) override { addPointZ(ptg, 0); }
  double Distance2Part(const TGIS_Point& ptg, double prec, int32_t part,
                       TGIS_Point& nearest) const override;
  TGIS_Point Centroid() const override;
  std::unique_ptr<TGIS_Shape> getIntersectInternal(const TGIS_Extent& extent,
                                                   bool forDrawing) const override;

protected:
  void addPointZ(const TGIS_Point& ptg, double z) override;
  void setPoint(int32_t, int32_t, const TGIS_Point&) override {}
};

class TGIS_ShapeArc : public TGIS_Shape {
public:
  TGIS_ShapeArc(const TGIS_Shape* source = nullptr, TGIS_ShapeRecord record = {},
                bool mapped = false, int32_t uid = 0, TGIS_LayerVectorContract* layer = nullptr);
  std::unique_ptr<TGIS_Shape> CreateCopy() const override;
  void AddPoint(const TGIS_Point& ptg) override { addPointZ(ptg, 0); }
  double Distance2Part(const TGIS_Point& ptg, double prec, int32_t part,
                       TGIS_Point& nearest) const override;
  TGIS_Point Centroid() const override;
  double Length() const override;
  double PartLength(int32_t part) const override;
  std::unique_ptr<TGIS_Shape> getIntersectInternal(const TGIS_Extent& extent,
                                                   bool forDrawing) const override;

  // Linear referencing; distances run along the parts in order.
  double GetDistanceOnLine(const TGIS_Point& ptg, int32_t& side, int32_t& where,
                           double& distance, int32_t part) const;
  virtual TGIS_Point GetPointOnLine(double distance, double offset, int32_t part) const;
  virtual std::unique_ptr<TGIS_Shape> GetSegment(double distanceFrom, double distanceTo,
                                                 int32_t part) const;

protected:
  void addPointZ(const TGIS_Point& ptg, double z) override;
};

class TGIS_ShapePolygon : public TGIS_Shape {
public:
  TGIS_ShapePolygon(const TGIS_Shape* source = nullptr, TGIS_ShapeRecord record = {},
                    bool mapped = false, int32_t uid = 0,
                    TGIS_LayerVectorContract* layer = nullptr);
  std::unique_ptr<TGIS_Shape> CreateCopy() const override;
  void AddPoint(const TGIS_Point& ptg) override { addPointZ(ptg, 0); }
  virtual void AddPointUnconditional(const TGIS_Point& ptg) { addPointUnconditionalZ(ptg, 0); }
  // On a 3-D shape the point keeps its Z; on a 2-D shape as
  // AddPointUnconditional.
  void AddPointUnconditional3D(const TGIS_Point3D& ptg) {
    if (Is3D_) addPointUnconditionalZ({ptg.X, ptg.Y}, ptg.Z);
    else AddPointUnconditional({ptg.X, ptg.Y});
  }
  double Distance2Part(const TGIS_Point& ptg, double prec, int32_t part,
                       TGIS_Point& nearest) const override;
  TGIS_Point Centroid() const override;
  TGIS_Point PointOnShape() const override;
  double Area() const override;
  double Length() const override;
  double PartLength(int32_t part) const override;
  std::unique_ptr<TGIS_Shape> getIntersectInternal(const TGIS_Extent& extent,
                                                   bool forDrawing) const override;
  // parts runs of points (counts[k] points each, laid end to end) appended
  // as AddPart and AddPointUnconditional would append them, with room made
  // once for all.
  void AddPartsUnconditional(const TGIS_Point* pts, const int32_t* counts, int32_t parts);
  // The same with `chance()` called between blocks of some 64k points
  // (their room zeroed and they stored a block at a time), not after the
  // last: when it answers false the appending stops there, every part
  // appended so far a closed ring (the last of fewer points), and the
  // answer is false.
  bool AddPartsUnconditional(const TGIS_Point* pts, const int32_t* counts, int32_t parts,
                             const std::function<bool()>& chance);

protected:
  void addPointZ(const TGIS_Point& ptg, double z) override;
  void addPointUnconditionalZ(const TGIS_Point& ptg, double z);
};

// A new, empty shape of a kind (point, multipoint, arc, polygon); nil for
// any other type.
std::unique_ptr<TGIS_Shape> GisCreateShape(TGIS_ShapeType type, const TGIS_Shape* source = nullptr,
                                           TGIS_ShapeRecord record = {}, bool mapped = false,
                                           int32_t uid = 0,
                                           TGIS_LayerVectorContract* layer = nullptr);

// ------------------------------------------------------------ plane tests

bool GisIsPointInsideExtent(const TGIS_Point& ptg, const TGIS_Extent& extent);
// Even-odd over the rings (part -1) or one ring; nil or a non-polygon: false.
bool GisIsPointInsidePolygon(const TGIS_Point& ptg, const TGIS_Shape* polygon, int32_t part = -1);
// The two segments meet; parallel segments never do in this test.
bool GisIsLinesCommonPoint(const TGIS_Line& a, const TGIS_Line& b);
bool GisGetLinesCrossing(const TGIS_Line& a, const TGIS_Line& b, TGIS_Point& ptg);
// The extent covering every shape with geometry; GisNoWorld() when none has.
TGIS_Extent GisExtentOfShapes(const std::vector<TGIS_Shape*>& shapes);
