// Shape data model, the four kinds and their building rules, the lock
// protocol, the index hooks, transformations and the plane tests.
#include "engine/vector/GisShape.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#include "engine/core/GisKeptScratch.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisRTree.h"
#include "engine/vector/GisShapeBytes.h"
#include "engine/viewer/GisViewer.h"

using namespace gis_shape_bytes;

namespace {

// Header layout of arcs and polygons (multipoints keep the count at 32).
constexpr size_t OFF_PARTS = 32;
constexpr size_t OFF_POINTS = 36;
constexpr size_t OFF_STARTS = 40;

constexpr size_t HEADER_STEP = 64;
constexpr size_t POINTS_STEP = 256;
// The points a bulk append stores (and zeroes room for) between two chances
// to stop.
constexpr size_t FILL_BLOCK_POINTS = size_t{1} << 16;
// A shape's first buffers: a header of two parts and two points with one to
// spare. Small shapes (most of a large layer) grow from there by doubling
// and so keep little room they never use.
constexpr size_t HEADER_FIRST = 56;
constexpr size_t POINTS_FIRST = 3 * GIS_SHAPE_POINT_SIZE;

bool hasParts(TGIS_ShapeType t) { return t == gisShapeTypeArc || t == gisShapeTypePolygon; }

// Capacity for an owned copy: always room for one more part index and one
// more point.
size_t headerCapacity(size_t size) {
  if (size + 5 <= HEADER_FIRST) return HEADER_FIRST;
  size_t c = (size / HEADER_STEP + 1) * HEADER_STEP;
  if (size % HEADER_STEP >= 60) c += HEADER_STEP;
  return c;
}
size_t pointsCapacity(size_t size) {
  // Small: what the points take and one point to spare beyond the next.
  if (size + 2 * GIS_SHAPE_POINT_SIZE < POINTS_STEP)
    return (size / GIS_SHAPE_POINT_SIZE + 2) * GIS_SHAPE_POINT_SIZE;
  size_t c = (size / POINTS_STEP + 1) * POINTS_STEP;
  if (c - size < 17) c += POINTS_STEP;
  return c;
}

[[noreturn]] void badRecord(int32_t uid) {
  throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, "shape " + std::to_string(uid), 0);
}

}  // namespace

// Shapes come from the store's blocks, which are aligned to 8 bytes.
static_assert(alignof(TGIS_ShapePoint) <= 8 && alignof(TGIS_ShapeMultiPoint) <= 8 &&
              alignof(TGIS_ShapeArc) <= 8 && alignof(TGIS_ShapePolygon) <= 8);
// A layer held in memory keeps one of these objects per shape: one table
// pointer, the serial and the three words, then the members packed from
// the room after the words. Each 8 bytes more cost a layer of a million
// shapes 8 MB more, which the kernel zeroes as the layer is read.
static_assert(sizeof(TGIS_ShapePoint) <= 96 && sizeof(TGIS_ShapeMultiPoint) <= 96 &&
              sizeof(TGIS_ShapeArc) <= 96 && sizeof(TGIS_ShapePolygon) <= 96);

// ============================================================ construction

TGIS_Shape::TGIS_Shape(const TGIS_Shape* source, TGIS_ShapeRecord record, bool mapped,
                       int32_t uid, TGIS_LayerVectorContract* layer) {
  Recreate(source, record, mapped, uid, layer);
}

TGIS_Shape::~TGIS_Shape() {
  if (!ownsInPlace()) freeHeap(own_.Heap);
  if (HasSide_) delete ext_.Side;
  else ext_.Params.~TGIS_ShapeParamsRef();
}

// ============================================================ owned buffers

TGIS_Shape::HeapBuffers TGIS_Shape::takeHeap() {
  if (ownsInPlace()) return {};
  const HeapBuffers b = own_.Heap;
  own_.Heap = {};
  return b;
}

void TGIS_Shape::freeHeap(HeapBuffers& b) {
  GisStoreBlockPut(b.Header, b.HeaderCapacity);
  // Packed: the points lie in the header's block.
  if (b.PointsCapacity) GisStoreBlockPut(b.Points, b.PointsCapacity);
  b = {};
}

namespace {

// A zero-filled buffer of capacity bytes with the first `keep` bytes of from.
uint8_t* zeroedCopy(size_t capacity, const uint8_t* from, size_t keep) {
  if (capacity > UINT32_MAX) throw std::bad_alloc();
  uint8_t* b = static_cast<uint8_t*>(GisStoreBlockGet(capacity));
  if (keep) std::memcpy(b, from, keep);
  std::memset(b + keep, 0, capacity - keep);
  return b;
}

// Puts a zero-filled buffer of capacity bytes in place of buf; with keep,
// it starts with as much of the old contents as fits.
inline void replaceBuffer(uint8_t*& buf, uint32_t& bufCapacity, size_t capacity, bool keep) {
  uint8_t* b = keep ? zeroedCopy(capacity, buf, std::min<size_t>(capacity, bufCapacity))
                    : zeroedCopy(capacity, nullptr, 0);
  GisStoreBlockPut(buf, bufCapacity);
  buf = b;
  bufCapacity = uint32_t(capacity);
}

}  // namespace

void TGIS_Shape::newOwnHeader(size_t capacity) {
  replaceBuffer(own_.Heap.Header, own_.Heap.HeaderCapacity, capacity, false);
}

void TGIS_Shape::growOwnHeader(size_t capacity) {
  replaceBuffer(own_.Heap.Header, own_.Heap.HeaderCapacity, capacity, true);
}

void TGIS_Shape::newOwnPoints(size_t capacity) {
  if (Is3D_) capacity = capacity / GIS_SHAPE_POINT_SIZE * GIS_SHAPE_POINT3D_SIZE;
  replaceBuffer(own_.Heap.Points, own_.Heap.PointsCapacity, capacity, false);
}

void TGIS_Shape::growOwnPoints(size_t capacity) {
  if (!Is3D_) {
    replaceBuffer(own_.Heap.Points, own_.Heap.PointsCapacity, capacity, true);
    return;
  }
  // The Z follow the room for points: both move to their new places.
  HeapBuffers& h = own_.Heap;
  const size_t oldRoom = h.PointsCapacity / GIS_SHAPE_POINT3D_SIZE;
  const size_t newRoom = capacity / GIS_SHAPE_POINT_SIZE;
  const size_t keep = std::min(oldRoom, newRoom);
  uint8_t* b = zeroedCopy(newRoom * GIS_SHAPE_POINT3D_SIZE, h.Points, keep * GIS_SHAPE_POINT_SIZE);
  if (h.Points && keep)
    std::memcpy(b + newRoom * GIS_SHAPE_POINT_SIZE, h.Points + oldRoom * GIS_SHAPE_POINT_SIZE,
                keep * sizeof(double));
  GisStoreBlockPut(h.Points, h.PointsCapacity);
  h.Points = b;
  h.PointsCapacity = uint32_t(newRoom * GIS_SHAPE_POINT3D_SIZE);
}

bool TGIS_Shape::growOwnPointsInBlocks(size_t capacity, const std::function<bool()>& chance) {
  if (Is3D_ || !chance) {
    growOwnPoints(capacity);
    return true;
  }
  if (capacity > UINT32_MAX) throw std::bad_alloc();
  HeapBuffers& h = own_.Heap;
  const size_t keep = std::min<size_t>(capacity, h.PointsCapacity);
  struct Block {
    uint8_t* B;
    size_t Bytes;
    ~Block() {
      if (B) GisStoreBlockPut(B, Bytes);
    }
  } b{static_cast<uint8_t*>(GisStoreBlockGet(capacity)), capacity};
  if (keep) std::memcpy(b.B, h.Points, keep);
  for (size_t at = keep; at < capacity;) {
    const size_t n = std::min(capacity - at, FILL_BLOCK_POINTS * GIS_SHAPE_POINT_SIZE);
    std::memset(b.B + at, 0, n);
    at += n;
    if (at < capacity && !chance()) return false;
  }
  GisStoreBlockPut(h.Points, h.PointsCapacity);
  h.Points = b.B;
  h.PointsCapacity = uint32_t(capacity);
  b.B = nullptr;
  return true;
}

size_t TGIS_Shape::pointsRoom() const {
  if (ownsInPlace()) return GIS_SHAPE_POINT_SIZE;
  if (packedGeometry()) return GIS_SHAPE_POINT_SIZE * size_t(std::max(0, storedPoints()));
  const size_t c = own_.Heap.PointsCapacity;
  return Is3D_ ? c / GIS_SHAPE_POINT3D_SIZE * GIS_SHAPE_POINT_SIZE : c;
}

const uint8_t* TGIS_Shape::zData() const {
  if (!Is3D_ || !Points_) return nullptr;
  if (ownsInPlace()) {
    if (Points_ == own_.Point) return reinterpret_cast<const uint8_t*>(&own_) + GIS_SHAPE_POINT_SIZE;
    return Points_ + GIS_SHAPE_POINT_SIZE;
  }
  if (Points_ == own_.Heap.Points && !packedGeometry())
    return Points_ + size_t(own_.Heap.PointsCapacity / GIS_SHAPE_POINT3D_SIZE) * GIS_SHAPE_POINT_SIZE;
  // A record, or packed: the Z follow the points.
  return Points_ + GIS_SHAPE_POINT_SIZE * size_t(std::max(0, storedPoints()));
}

void TGIS_Shape::setIs3D(bool is3D) {
  if (is3D == Is3D_) return;
  if (!Points_) {
    Is3D_ = is3D;
    return;
  }
  unmapGeometry();
  // Dropped heights are a change; added ones read 0 as before.
  if (!is3D) touchLayer();
  if (ownsInPlace()) {
    Is3D_ = is3D;
    if (is3D) writeRawZ(0, 0);
    return;
  }
  // The points stay where they are; the room for the Z comes or goes.
  HeapBuffers& h = own_.Heap;
  const size_t room = pointsRoom() / GIS_SHAPE_POINT_SIZE;
  const size_t bytes = room * (is3D ? GIS_SHAPE_POINT3D_SIZE : GIS_SHAPE_POINT_SIZE);
  uint8_t* b = zeroedCopy(bytes, h.Points, room * GIS_SHAPE_POINT_SIZE);
  GisStoreBlockPut(h.Points, h.PointsCapacity);
  h.Points = b;
  h.PointsCapacity = uint32_t(bytes);
  Points_ = b;
  Is3D_ = is3D;
}

void TGIS_Shape::freeGeometry() {
  pinIndexedExtent();
  if (!ownsInPlace()) freeHeap(own_.Heap);
  Header_ = nullptr;
  Points_ = nullptr;
}

void TGIS_Shape::Recreate(const TGIS_Shape* source, TGIS_ShapeRecord record, bool mapped,
                          int32_t uid, TGIS_LayerVectorContract* layer) {
  pinIndexedExtent();
  // A kind never changes: a source of another kind has buffers of another layout.
  if (source && source != this && source->ShapeType_ != ShapeType_ &&
      ShapeType_ != gisShapeTypeUnknown)
    throw EGIS_Exception(GIS_RS_ERR_WRONGSHAPE, "", 0);
  // The source's own parameters go with it, as a copy (ours stay when the
  // source is this shape); a shape made anew has none.
  TGIS_ShapeParamsRef params;
  if (source == this) params = std::move(localParams());
  else if (source && source->localParams()) params = TGIS_ShapeParamsRef(GisParamsCopy(*source->localParams()));
  localParams() = std::move(params);
  InIndex_ = false;
  // The source's buffers (ours too, when the source is this shape) stay
  // alive until the copy below is made.
  const uint8_t* srcHeader = source ? source->Header_ : nullptr;
  const uint8_t* srcPoints = source ? source->Points_ : nullptr;
  // A record says itself whether it holds Z; else the source does.
  const bool is3D = record.Data ? record.Is3D : (source && source->Is3D_);
  const uint8_t* srcZ = !record.Data && source ? source->zData() : nullptr;
  struct Kept {
    HeapBuffers heap;
    ~Kept() { freeHeap(heap); }
  } kept{takeHeap()};
  alignas(8) uint8_t keptPoint[GIS_SHAPE_POINT3D_SIZE];
  if (ownsInPlace() && srcPoints == own_.Point) {
    std::memcpy(keptPoint, &own_, GIS_SHAPE_POINT3D_SIZE);
    srcPoints = keptPoint;
    if (srcZ) srcZ = keptPoint + GIS_SHAPE_POINT_SIZE;
  }
  Header_ = nullptr;
  Points_ = nullptr;
  if (source) {
    Reserved_ = source->Reserved_;
    Deleted_ = source->Deleted_;
    Fixed_ = source->Fixed_;
    Hidden_ = source->Hidden_;
    Selected_ = source->Selected_;
    AbstractWords[0] = source->AbstractWords[0];
    AbstractWords[1] = source->AbstractWords[1];
    mapped = source->Mapped_;
    Uid_ = uid != 0 ? uid : source->Uid_;
    Layer_ = layer ? layer : source->Layer_;
  } else {
    Uid_ = uid;
    Layer_ = layer;
    Reserved_ = 0;
    Deleted_ = Fixed_ = Hidden_ = Selected_ = false;
    AbstractWords[0] = 0;
  }
  Mapped_ = mapped;
  Is3D_ = is3D;
  Header_ = const_cast<uint8_t*>(srcHeader);
  Points_ = const_cast<uint8_t*>(srcPoints);
  if (record.Data) {
    try {
      prepareGeometry(record);
    } catch (...) {
      Header_ = Points_ = nullptr;
      Mapped_ = false;
      IsEmpty_ = true;
      throw;
    }
  }
  computeIsEmpty();
  // An unmapped shape always owns what it holds.
  if (!Mapped_ && (Header_ || Points_)) duplicateGeometry(srcZ);
  AbstractWords[2] = 0;
}

void TGIS_Shape::computeIsEmpty() {
  if (ShapeType_ == gisShapeTypePoint) {
    IsEmpty_ = Points_ == nullptr;
    return;
  }
  if (!Header_ || !Points_) {
    IsEmpty_ = true;
    return;
  }
  IsEmpty_ = storedPoints() <= 0 || (hasParts(ShapeType_) && rd32(Header_ + OFF_PARTS) <= 0);
}

void TGIS_Shape::prepareGeometry(TGIS_ShapeRecord record) {
  const uint8_t* d = record.Data;
  const size_t n = record.Size;
  // Bytes a point takes in the record: X and Y, and its Z after all points.
  const uint64_t per = Is3D_ ? GIS_SHAPE_POINT3D_SIZE : GIS_SHAPE_POINT_SIZE;
  switch (ShapeType_) {
    case gisShapeTypePoint:
      if (n < per) badRecord(Uid_);
      Header_ = nullptr;
      Points_ = const_cast<uint8_t*>(d);
      break;
    case gisShapeTypeMultiPoint: {
      if (n < GIS_SHAPE_MULTIPOINT_HEADER) badRecord(Uid_);
      const int32_t count = rd32(d + OFF_PARTS);
      if (count < 0 || uint64_t(count) * per > n - GIS_SHAPE_MULTIPOINT_HEADER)
        badRecord(Uid_);
      Header_ = const_cast<uint8_t*>(d);
      Points_ = const_cast<uint8_t*>(d + GIS_SHAPE_MULTIPOINT_HEADER);
      break;
    }
    case gisShapeTypeArc:
    case gisShapeTypePolygon: {
      if (n < GIS_SHAPE_PARTS_HEADER) badRecord(Uid_);
      const int32_t parts = rd32(d + OFF_PARTS);
      const int32_t points = rd32(d + OFF_POINTS);
      if (parts < 0 || points < 0 || parts > points) badRecord(Uid_);
      const uint64_t head = GIS_SHAPE_PARTS_HEADER + 4ull * uint64_t(parts);
      if (head > n || uint64_t(points) * per > n - head) badRecord(Uid_);
      // The parts' start indexes: the first at 0, never falling, each inside the points.
      int32_t prev = 0;
      for (int32_t i = 0; i < parts; ++i) {
        const int32_t s = rd32(d + OFF_STARTS + 4 * size_t(i));
        if ((i == 0 && s != 0) || s < prev || s >= points) badRecord(Uid_);
        prev = s;
      }
      Header_ = const_cast<uint8_t*>(d);
      Points_ = const_cast<uint8_t*>(d + head);
      break;
    }
    default:
      break;
  }
}

void TGIS_Shape::duplicateGeometry(const uint8_t* fromZ) {
  if (IsEmpty_ && !Header_ && !Points_) return;
  const size_t hs = headerBytes();
  const size_t ps = ShapeType_ == gisShapeTypePoint
                        ? (Points_ ? GIS_SHAPE_POINT_SIZE : 0)
                        : GIS_SHAPE_POINT_SIZE * size_t(std::max(0, storedPoints()));
  const uint8_t* z = Is3D_ ? (fromZ ? fromZ : zData()) : nullptr;
  if (ownsInPlace()) {
    // A point has no header and never more than its one point (and its Z
    // in the spare bytes).
    uint8_t* ownZ = reinterpret_cast<uint8_t*>(&own_) + GIS_SHAPE_POINT_SIZE;
    if (Points_ && Points_ != own_.Point) std::memcpy(own_.Point, Points_, GIS_SHAPE_POINT_SIZE);
    if (Points_ && z && z != ownZ) std::memcpy(ownZ, z, sizeof(double));
    Header_ = nullptr;
    Points_ = Points_ ? own_.Point : nullptr;
    return;
  }
  struct Fresh {
    HeapBuffers heap{};
    ~Fresh() { freeHeap(heap); }
  } fresh;
  if (Header_) {
    fresh.heap.Header = zeroedCopy(headerCapacity(hs), Header_, hs);
    fresh.heap.HeaderCapacity = uint32_t(headerCapacity(hs));
  }
  if (Points_ && !Is3D_) {
    fresh.heap.Points = zeroedCopy(pointsCapacity(ps), Points_, ps);
    fresh.heap.PointsCapacity = uint32_t(pointsCapacity(ps));
  } else if (Points_) {
    const size_t room = pointsCapacity(ps) / GIS_SHAPE_POINT_SIZE;
    fresh.heap.Points = zeroedCopy(room * GIS_SHAPE_POINT3D_SIZE, Points_, ps);
    fresh.heap.PointsCapacity = uint32_t(room * GIS_SHAPE_POINT3D_SIZE);
    if (z && ps)
      std::memcpy(fresh.heap.Points + room * GIS_SHAPE_POINT_SIZE, z,
                  ps / GIS_SHAPE_POINT_SIZE * sizeof(double));
  }
  std::swap(own_.Heap, fresh.heap);
  Header_ = own_.Heap.Header;
  Points_ = own_.Heap.Points;
}

void TGIS_Shape::ReleaseSlack() {
  if (ownsInPlace() || Mapped_ || IsEmpty_ || packedGeometry()) return;
  HeapBuffers& h = own_.Heap;
  if (!h.Header || Header_ != h.Header || !h.Points || Points_ != h.Points) return;
  // Header, points and (3-D) their Z end to end in one block of the size
  // they take, as in a record.
  const size_t hs = headerBytes();
  const size_t n = size_t(std::max(0, storedPoints()));
  const size_t ps = GIS_SHAPE_POINT_SIZE * n;
  const size_t zs = Is3D_ ? sizeof(double) * n : 0;
  const size_t total = hs + ps + zs;
  if (total == 0 || total > UINT32_MAX) return;
  uint8_t* b = static_cast<uint8_t*>(GisStoreBlockGet(total));
  std::memcpy(b, Header_, hs);
  if (ps) std::memcpy(b + hs, Points_, ps);
  if (zs) std::memcpy(b + hs + ps, zData(), zs);
  HeapBuffers old = h;
  h = {b, b + hs, uint32_t(total), 0};
  freeHeap(old);
  Header_ = h.Header;
  Points_ = h.Points;
}

void TGIS_Shape::unmapGeometry() {
  pinIndexedExtent();
  // Packed geometry has no room to grow: it goes back to buffers that have.
  if (packedGeometry()) {
    duplicateGeometry();
    return;
  }
  if (!Mapped_) return;
  Mapped_ = false;
  if (!Header_ && !Points_) return;
  const bool wasEmpty = IsEmpty_;
  IsEmpty_ = false;  // copy whatever the record holds
  duplicateGeometry();
  IsEmpty_ = wasEmpty;
}

void TGIS_Shape::reallocGeometry() {
  unmapGeometry();
  if (ownsInPlace()) {
    if (!Points_) {
      std::memset(own_.Point, 0, GIS_SHAPE_POINT_SIZE);
      Points_ = own_.Point;
    }
    return;
  }
  if (!Header_) {
    newOwnHeader(HEADER_FIRST);
  } else {
    const size_t hs = headerBytes();
    if (own_.Heap.HeaderCapacity < hs + 4 + 1) growOwnHeader((hs / HEADER_STEP) * HEADER_STEP + 128);
  }
  Header_ = own_.Heap.Header;
  if (!Points_) {
    newOwnPoints(POINTS_FIRST);
  } else {
    const size_t ps = GIS_SHAPE_POINT_SIZE * size_t(std::max(0, GetNumPoints()));
    // Doubled while small; then grown by an eighth of what it holds (512
    // bytes at least), so that a shape of many points costs a number of
    // copies that grows with the logarithm of its size, not with the size.
    if (pointsRoom() < ps + GIS_SHAPE_POINT_SIZE + 1) {
      if (ps < POINTS_STEP)
        growOwnPoints(std::max(2 * pointsRoom(), ps + 2 * GIS_SHAPE_POINT_SIZE));
      else
        growOwnPoints((ps / POINTS_STEP) * POINTS_STEP + std::max<size_t>(512, ps / 8 / POINTS_STEP * POINTS_STEP));
    }
  }
  Points_ = own_.Heap.Points;
}

// ============================================================ parameters

TGIS_ParamsSectionVector* TGIS_Shape::getParamsEx() const {
  if (localParams() && !(Layer_ && Layer_->getDrawingIgnoreShapeParams())) return localParams().get();
  if (Layer_) {
    if (TGIS_ParamsSectionVector* s = Layer_->getShapeParams()) return s;
  }
  if (localParams()) return localParams().get();
  SideData& side = this->side();
  if (!side.DefaultParams) side.DefaultParams = std::make_unique<TGIS_ParamsSectionVector>();
  return side.DefaultParams.get();
}

TGIS_ParamsSectionVector* TGIS_Shape::getParams() {
  // A section shared with other shapes becomes this shape's own before a
  // change can reach it.
  unshareParams();
  TGIS_ParamsSectionVector* s = getParamsEx();
  s->Shape = this;
  return s;
}

void TGIS_Shape::setParams(const TGIS_ParamsSectionVector& section) {
  SetParamsInternal(GisParamsCopy(section));
}

void TGIS_Shape::setLocalParams(bool local) {
  if (!local) {
    RevertParams();
    return;
  }
  if (localParams()) {
    unshareParams();
    return;
  }
  auto own = std::make_unique<TGIS_ParamsSectionVector>();
  own->Shape = this;
  if (TGIS_ParamsSectionVector* from = Layer_ ? Layer_->getShapeParams() : nullptr)
    own->assignInternal(*from);
  SetParamsInternal(std::move(own));
}

TGIS_ShapeParamsRef::TGIS_ShapeParamsRef(std::unique_ptr<TGIS_ParamsSectionVector> section) {
  if (!section) return;
  block_ = new (GisStoreBlockGet(sizeof(Block))) Block{{1}, nullptr};
  block_->Section = section.release();
}

void TGIS_ShapeParamsRef::reset() noexcept {
  Block* b = std::exchange(block_, nullptr);
  if (!b || b->Holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  delete b->Section;
  b->~Block();
  GisStoreBlockPut(b, sizeof(Block));
}

void TGIS_Shape::SetParamsInternal(std::unique_ptr<TGIS_ParamsSectionVector> section) {
  localParams() = TGIS_ShapeParamsRef(std::move(section));
}

void TGIS_Shape::SetParamsShared(TGIS_ShapeParamsRef section) {
  localParams() = std::move(section);
}

void TGIS_Shape::unshareParams() {
  if (!localParams() || localParams().use_count() == 1) return;
  std::unique_ptr<TGIS_ParamsSectionVector> own = GisParamsCopy(*localParams());
  own->Shape = this;
  localParams() = TGIS_ShapeParamsRef(std::move(own));
}

void TGIS_Shape::RevertParams() { localParams().reset(); }

void TGIS_Shape::Assign(const TGIS_Shape& shape) {
  if (shape.ShapeType_ != ShapeType_)
    throw EGIS_Exception(GIS_RS_ERR_WRONGSHAPE, "", 0);
  if (&shape == this) return;
  Recreate(&shape, {}, false, 0, nullptr);
  touchLayer();
}

std::unique_ptr<TGIS_Shape> GisCreateShape(TGIS_ShapeType type, const TGIS_Shape* source,
                                           TGIS_ShapeRecord record, bool mapped, int32_t uid,
                                           TGIS_LayerVectorContract* layer) {
  switch (type) {
    case gisShapeTypePoint:
      return std::make_unique<TGIS_ShapePoint>(source, record, mapped, uid, layer);
    case gisShapeTypeMultiPoint:
      return std::make_unique<TGIS_ShapeMultiPoint>(source, record, mapped, uid, layer);
    case gisShapeTypeArc:
      return std::make_unique<TGIS_ShapeArc>(source, record, mapped, uid, layer);
    case gisShapeTypePolygon:
      return std::make_unique<TGIS_ShapePolygon>(source, record, mapped, uid, layer);
    default:
      return nullptr;
  }
}

std::unique_ptr<TGIS_Shape> TGIS_Shape::newOfKind(TGIS_ShapeType type,
                                                  TGIS_LayerVectorContract* layer,
                                                  int32_t uid) const {
  return GisCreateShape(type, nullptr, {}, false, uid, layer);
}

std::unique_ptr<TGIS_Shape> TGIS_Shape::AsPoint() const {
  auto r = newOfKind(gisShapeTypePoint, nullptr, -1);
  r->CopyGeometry(this);
  return r;
}
std::unique_ptr<TGIS_Shape> TGIS_Shape::AsMultiPoint() const {
  auto r = newOfKind(gisShapeTypeMultiPoint, nullptr, -1);
  r->CopyGeometry(this);
  return r;
}
std::unique_ptr<TGIS_Shape> TGIS_Shape::AsArc() const {
  auto r = newOfKind(gisShapeTypeArc, nullptr, -1);
  r->CopyGeometry(this);
  return r;
}
std::unique_ptr<TGIS_Shape> TGIS_Shape::AsPolygon() const {
  auto r = newOfKind(gisShapeTypePolygon, nullptr, -1);
  r->CopyGeometry(this);
  return r;
}

// ============================================================ buffer access

int32_t TGIS_Shape::storedPoints() const {
  if (!Header_) return 0;
  return rd32(Header_ + (ShapeType_ == gisShapeTypeMultiPoint ? OFF_PARTS : OFF_POINTS));
}

void TGIS_Shape::setStoredPoints(int32_t n) {
  pinIndexedExtent();
  wr32(Header_ + (ShapeType_ == gisShapeTypeMultiPoint ? OFF_PARTS : OFF_POINTS), n);
}

TGIS_Extent TGIS_Shape::box() const {
  return {rdf(Header_), rdf(Header_ + 8), rdf(Header_ + 16), rdf(Header_ + 24)};
}

void TGIS_Shape::setBox(const TGIS_Extent& e) {
  pinIndexedExtent();
  wrf(Header_, e.XMin);
  wrf(Header_ + 8, e.YMin);
  wrf(Header_ + 16, e.XMax);
  wrf(Header_ + 24, e.YMax);
}

TGIS_Point TGIS_Shape::rawPoint(int32_t index) const {
  const uint8_t* p = Points_ + size_t(index) * GIS_SHAPE_POINT_SIZE;
  return {rdf(p), rdf(p + 8)};
}

void TGIS_Shape::writeRawPoint(int32_t index, const TGIS_Point& ptg, double z) {
  pinIndexedExtent();
  uint8_t* p = Points_ + size_t(index) * GIS_SHAPE_POINT_SIZE;
  wrf(p, ptg.X);
  wrf(p + 8, ptg.Y);
  if (Is3D_) writeRawZ(index, z);
}

double TGIS_Shape::rawZ(int32_t index) const {
  const uint8_t* z = zData();
  return z ? rdf(z + size_t(index) * sizeof(double)) : 0;
}

void TGIS_Shape::writeRawZ(int32_t index, double z) {
  if (uint8_t* zs = zData()) wrf(zs + size_t(index) * sizeof(double), z);
}

size_t TGIS_Shape::headerBytes() const {
  if (!Header_) return 0;
  switch (ShapeType_) {
    case gisShapeTypeMultiPoint:
      return GIS_SHAPE_MULTIPOINT_HEADER;
    case gisShapeTypeArc:
    case gisShapeTypePolygon:
      return GIS_SHAPE_PARTS_HEADER + 4 * size_t(std::max(0, rd32(Header_ + OFF_PARTS)));
    default:
      return 0;
  }
}

size_t TGIS_Shape::PartsSize() const { return IsEmpty_ ? 0 : headerBytes(); }

size_t TGIS_Shape::PointsSize() const {
  if (IsEmpty_) return 0;
  return GIS_SHAPE_POINT_SIZE * size_t(std::max(0, GetNumPoints()));
}

std::vector<uint8_t> TGIS_Shape::getGeometry() const {
  std::vector<uint8_t> out;
  if (IsEmpty_) return out;
  const size_t hs = PartsSize(), ps = PointsSize();
  out.resize(hs + ps);
  if (hs) std::memcpy(out.data(), Header_, hs);
  if (ps) std::memcpy(out.data() + hs, Points_, ps);
  return out;
}

std::vector<uint8_t> TGIS_Shape::getGeometry3D() const {
  std::vector<uint8_t> out = getGeometry();
  const uint8_t* z = zData();
  if (out.empty() || !z) return out;
  const size_t zs = PointsSize() / GIS_SHAPE_POINT_SIZE * sizeof(double);
  out.insert(out.end(), z, z + zs);
  return out;
}

TGIS_Extent TGIS_Shape::getExtent() const {
  if (IsEmpty_ || !Header_) return GisNoWorld();
  const TGIS_Extent e = box();
  if (std::isnan(e.XMin)) return GisNoWorld();
  return e;
}

TGIS_Extent TGIS_Shape::getProjectedExtent() const {
  if (!Layer_ || LockLevel_ >= gisLockProjection || !Layer_->convertsPoints()) return getExtent();
  TGIS_Extent e = GisNoWorld();
  bool first = true;
  for (int32_t p = 0; p < GetNumParts(); ++p)
    for (int32_t i = 0; i < GetPartSize(p); ++i) {
      const TGIS_Point q = GetPoint(p, i);
      if (first) {
        e = {q.X, q.Y, q.X, q.Y};
        first = false;
      } else {
        e.XMin = std::min(e.XMin, q.X);
        e.YMin = std::min(e.YMin, q.Y);
        e.XMax = std::max(e.XMax, q.X);
        e.YMax = std::max(e.YMax, q.Y);
      }
    }
  return e;
}

TGIS_Point TGIS_Shape::toStored(const TGIS_Point& ptg) const {
  if (Layer_ && LockLevel_ < gisLockProjection) return Layer_->Unproject(ptg);
  return ptg;
}

TGIS_Point TGIS_Shape::toViewer(const TGIS_Point& ptg) const {
  if (Layer_ && LockLevel_ < gisLockProjection && Layer_->convertsPoints())
    return Layer_->Project(ptg);
  return ptg;
}

// ============================================================ point access

int32_t TGIS_Shape::GetNumParts() const {
  if (!Header_) return 0;
  return std::max(0, rd32(Header_ + OFF_PARTS));
}

int32_t TGIS_Shape::GetNumPoints() const {
  if (!Header_ || !Points_) return 0;
  return std::max(0, storedPoints());
}

int32_t TGIS_Shape::getPartOffset(int32_t part) const {
  if (part < 0 || part >= GetNumParts()) throw EListError("part " + std::to_string(part));
  return rd32(Header_ + OFF_STARTS + 4 * size_t(part));
}

int32_t TGIS_Shape::GetPartSize(int32_t part) const {
  if (IsEmpty_ && GetNumPoints() == 0) return 0;
  const int32_t parts = GetNumParts();
  if (part < 0 || part >= parts) return 0;
  const int32_t points = GetNumPoints();
  if (parts == 1) return points;
  if (part == parts - 1) return points - getPartOffset(part);
  return getPartOffset(part + 1) - getPartOffset(part);
}

TGIS_Point TGIS_Shape::GetPoint(int32_t part, int32_t index) const {
  const int32_t at = getPartOffset(part) + index;
  if (index < 0 || at < 0 || at >= GetNumPoints())
    throw EListError("point " + std::to_string(index) + " of part " + std::to_string(part));
  return toViewer(rawPoint(at));
}

void TGIS_Shape::getPartPoints(int32_t part, std::vector<TGIS_Point>& out) const {
  out.clear();
  const int32_t n = GetPartSize(part);
  if (n <= 0) return;
  out.reserve(size_t(n));
  // Lines and polygons read GetPoint as here; a part reaching past the
  // stored points (a damaged record) goes point by point, raising where
  // GetPoint raises.
  const bool plain = ShapeType_ == gisShapeTypeArc || ShapeType_ == gisShapeTypePolygon;
  const int32_t start = plain ? getPartOffset(part) : -1;
  if (!plain || start < 0 || int64_t(start) + n > GetNumPoints()) {
    for (int32_t i = 0; i < n; ++i) out.push_back(GetPoint(part, i));
    return;
  }
  for (int32_t i = 0; i < n; ++i) out.push_back(toViewer(rawPoint(start + i)));
}

void TGIS_Shape::GetPointEx(int32_t part, int32_t index, double& x, double& y) const {
  const TGIS_Point p = GetPoint(part, index);
  x = p.X;
  y = p.Y;
}

TGIS_Point3D TGIS_Shape::GetPoint3D(int32_t part, int32_t index) const {
  const TGIS_Point p = GetPoint(part, index);
  if (!Is3D_) return {p.X, p.Y, 0, 0};
  const int32_t at = ShapeType_ == gisShapeTypePoint ? 0 : getPartOffset(part) + index;
  return {p.X, p.Y, rawZ(at), 0};
}

void TGIS_Shape::GetPoint3DEx(int32_t part, int32_t index, double& x, double& y, double& z,
                              double& m) const {
  const TGIS_Point3D p = GetPoint3D(part, index);
  x = p.X;
  y = p.Y;
  z = p.Z;
  m = 0;
}

TGIS_Point TGIS_Shape::GetFirstPoint() const { return GetPoint(0, 0); }
TGIS_Point3D TGIS_Shape::GetFirstPoint3D() const { return GetPoint3D(0, 0); }
TGIS_Point TGIS_Shape::GetLastPoint() const {
  const int32_t p = GetNumParts() - 1;
  return GetPoint(p, GetPartSize(p) - 1);
}
TGIS_Point3D TGIS_Shape::GetLastPoint3D() const {
  const int32_t p = GetNumParts() - 1;
  return GetPoint3D(p, GetPartSize(p) - 1);
}

// ============================================================ building

void TGIS_Shape::setPoint(int32_t part, int32_t index, const TGIS_Point& ptg) {
  // An overwritten point keeps its Z; an appended one gets Z 0.
  const bool inside = Is3D_ && index >= 0 && index < GetPartSize(part);
  setPointZ(part, index, ptg, inside ? rawZ(getPartOffset(part) + index) : 0);
  touchLayer();
}

void TGIS_Shape::setPoint3D(int32_t part, int32_t index, const TGIS_Point3D& ptg) {
  // Points and multipoints take no point this way, as setPoint.
  if (!Is3D_ || !hasParts(ShapeType_)) {
    setPoint(part, index, {ptg.X, ptg.Y});
    return;
  }
  setPointZ(part, index, {ptg.X, ptg.Y}, ptg.Z);
  touchLayer();
}

void TGIS_Shape::setPointZ(int32_t part, int32_t index, const TGIS_Point& ptg, double z) {
  reallocGeometry();
  if (LockLevel_ == gisLockNone) setExtentByPoint(ptg);
  const int32_t size = GetPartSize(part);
  const int32_t start = getPartOffset(part);
  if (index < 0 || index >= size) {
    // Appends at the part's end. Callers append to the last part; a point
    // added to an earlier part moves the later points on, so none is lost.
    const int32_t n = GetNumPoints();
    const int32_t at = start + size;
    if (at < n) {
      std::memmove(Points_ + size_t(at + 1) * GIS_SHAPE_POINT_SIZE,
                   Points_ + size_t(at) * GIS_SHAPE_POINT_SIZE,
                   size_t(n - at) * GIS_SHAPE_POINT_SIZE);
      if (uint8_t* zs = zData())
        std::memmove(zs + size_t(at + 1) * sizeof(double), zs + size_t(at) * sizeof(double),
                     size_t(n - at) * sizeof(double));
      for (int32_t q = part + 1; q < GetNumParts(); ++q)
        wr32(Header_ + OFF_STARTS + 4 * size_t(q), getPartOffset(q) + 1);
    }
    writeRawPoint(at, ptg, z);
    setStoredPoints(n + 1);
  } else {
    writeRawPoint(start + index, ptg, z);
  }
  IsEmpty_ = false;
}

void TGIS_Shape::setExtentByPoint(const TGIS_Point& ptg) {
  if (!Header_) return;
  if (GetNumPoints() == 0) {
    setBox({ptg.X, ptg.Y, ptg.X, ptg.Y});
  } else {
    TGIS_Extent e = box();
    if (ptg.X < e.XMin) e.XMin = ptg.X;
    if (ptg.X > e.XMax) e.XMax = ptg.X;
    if (ptg.Y < e.YMin) e.YMin = ptg.Y;
    if (ptg.Y > e.YMax) e.YMax = ptg.Y;
    setBox(e);
  }
  if (Layer_) {
    Layer_->setExtent(GisMaxExtent(Layer_->getExtent(), box()));
    UpdateIndex();
  }
}

void TGIS_Shape::beginEdit() {
  unmapGeometry();
  Fixed_ = false;
  touchLayer();
}

bool TGIS_Shape::beginPartPoint(const TGIS_Point& ptg, double z, TGIS_Point& q, int32_t& part,
                                int32_t& size) {
  beginEdit();
  q = toStored(ptg);
  if (GetNumParts() == 0) AddPart();
  part = GetNumParts() - 1;
  size = GetPartSize(part);
  if (size > 0) return true;
  // Appending twice: a point index at or past the part's end appends.
  setPointZ(part, -1, q, z);
  setPointZ(part, -1, q, z);
  return false;
}

void TGIS_Shape::AddPart() {
  beginEdit();
  if (IsEmpty_) {
    reallocGeometry();
    std::memset(Header_, 0, GIS_SHAPE_PARTS_HEADER + 4);
    wr32(Header_ + OFF_PARTS, 1);
    wr32(Header_ + OFF_POINTS, 0);
    wr32(Header_ + OFF_STARTS, 0);
    return;
  }
  const int32_t parts = GetNumParts();
  if (parts > 0 && GetPartSize(parts - 1) == 0) return;  // reuse an empty last part
  reallocGeometry();
  wr32(Header_ + OFF_STARTS + 4 * size_t(parts), GetNumPoints());
  wr32(Header_ + OFF_PARTS, parts + 1);
}

void TGIS_Shape::Reset() {
  Fixed_ = false;
  touchLayer();
  if (!Mapped_ && !IsEmpty_) {
    freeGeometry();
    IsEmpty_ = true;
  }
}

void TGIS_Shape::CopyGeometry(const TGIS_Shape* source) {
  if (!source) return;
  if (source == this) {
    auto copy = CreateCopy();
    CopyGeometry(copy.get());
    return;
  }
  Reset();
  if (source->Is3D_) setIs3D(true);
  for (int32_t p = 0; p < source->GetNumParts(); ++p) {
    AddPart();
    for (int32_t i = 0; i < source->GetPartSize(p); ++i) AddPoint3D(source->GetPoint3D(p, i));
  }
}

void TGIS_Shape::AddPoints(std::span<const TGIS_Point> pts, std::span<const double> zs) {
  if (pts.empty()) return;
  const bool heights = !zs.empty();
  if (heights && zs.size() < pts.size()) throw EListError("heights of " + std::to_string(pts.size()) + " points");
  const bool line = ShapeType_ == gisShapeTypeArc, ring = ShapeType_ == gisShapeTypePolygon;
  // Unlocked, every point grows the extents one by one; a record is copied
  // by the first edit.
  if ((!line && !ring) || LockLevel_ == gisLockNone || Mapped_) {
    for (size_t i = 0; i < pts.size(); ++i) addPointZ(pts[i], heights ? zs[i] : 0);
    return;
  }
  // As addPointZ of each point: the edit begins once, the part is the last
  // one (opened when there is none), and the points go in place one after
  // the other with the rules of the kind:
  // - an empty part takes its first point twice (the least line or ring);
  // - a line of two alike points drops the second before the next point;
  // - a ring ends with its first point: each point takes the place of
  //   that closing point, which follows it unless they are the same point.
  beginEdit();
  if (GetNumParts() == 0) AddPart();
  reallocGeometry();
  const int32_t part = GetNumParts() - 1;
  const int32_t start = getPartOffset(part);
  int32_t n = GetNumPoints();
  // At most two points more than the run: the first point of an empty part
  // twice, or a ring's closing point.
  const size_t need = GIS_SHAPE_POINT_SIZE * (size_t(n) + pts.size() + 2);
  if (pointsRoom() < need + 1) growOwnPoints((need / POINTS_STEP + 1) * POINTS_STEP);
  Points_ = own_.Heap.Points;
  const bool project = Layer_ && LockLevel_ < gisLockProjection;
  for (size_t i = 0; i < pts.size(); ++i) {
    const TGIS_Point q = project ? toStored(pts[i]) : pts[i];
    const double z = heights ? zs[i] : 0;
    const int32_t size = n - start;
    if (size == 0) {
      writeRawPoint(n++, q, z);
      writeRawPoint(n++, q, z);
      continue;
    }
    if (ring) {
      const TGIS_Point f = rawPoint(start);
      const double fz = rawZ(start);
      writeRawPoint(n - 1, q, z);
      if (!GisIsSamePoint(q, f)) writeRawPoint(n++, f, fz);
      continue;
    }
    if (size == 2 && GisIsSamePoint(rawPoint(start), rawPoint(start + 1))) --n;
    writeRawPoint(n++, q, z);
  }
  setStoredPoints(n);
  IsEmpty_ = false;
}

// ============================================================ locks

void TGIS_Shape::Lock(TGIS_Lock level) {
  LockLevel_ = level;
  ChangedWhileLocked_ = false;
}

void TGIS_Shape::recomputeBox() {
  const int32_t n = GetNumPoints();
  if (!Header_ || n <= 0) return;
  TGIS_Point p = rawPoint(0);
  TGIS_Extent e{p.X, p.Y, p.X, p.Y};
  for (int32_t i = 1; i < n; ++i) {
    p = rawPoint(i);
    if (p.X < e.XMin) e.XMin = p.X;
    if (p.X > e.XMax) e.XMax = p.X;
    if (p.Y < e.YMin) e.YMin = p.Y;
    if (p.Y > e.YMax) e.YMax = p.Y;
  }
  setBox(e);
}

void TGIS_Shape::Unlock() {
  if (LockLevel_ == gisLockNone) return;
  if (LockLevel_ == gisLockInternal2) {
    if (ChangedWhileLocked_ && !Mapped_ && !IsEmpty_) recomputeBox();
    ChangedWhileLocked_ = false;
    return;
  }
  const TGIS_Lock entry = LockLevel_;
  struct Release {
    TGIS_Shape* s;
    ~Release() {
      s->LockLevel_ = gisLockNone;
      s->ChangedWhileLocked_ = false;
    }
  } release{this};
  if (!ChangedWhileLocked_ || Mapped_ || IsEmpty_) return;
  const TGIS_Extent old = getExtent();
  LockLevel_ = gisLockProjection;
  recomputeBox();
  const TGIS_Extent now = getExtent();
  if (Layer_ && !GisIsSameExtent(old, now)) {
    if (entry < gisLockInternal) Layer_->setExtent(GisMaxExtent(Layer_->getExtent(), now));
    UpdateIndex();
  }
}

// ============================================================ layer side

void TGIS_Shape::touchLayer() {
  Touched_ = true;
  touchIndex();
}

void TGIS_Shape::touchIndex() {
  ChangedWhileLocked_ = true;
  if (Layer_ && LockLevel_ < gisLockInternal) Layer_->setIsModified(true);
}

void TGIS_Shape::setIndexedExtent(const TGIS_Extent& e) {
  IndexedIsExtent_ = false;
  // The two extents a shape without side data can read need none.
  if (!HasSide_) {
    const TGIS_Extent empty{}, none = GisNoWorld();
    if (std::memcmp(&e, &empty, sizeof e) == 0 || std::memcmp(&e, &none, sizeof e) == 0) {
      IndexedNoWorld_ = std::memcmp(&e, &none, sizeof e) == 0;
      return;
    }
  }
  side().IndexedExtent = e;
}

void TGIS_Shape::indexAtOwnExtent() {
  // An empty shape's extent needs no side data either way.
  if (IsEmpty_) setIndexedExtent(getExtent());
  else IndexedIsExtent_ = true;
}

bool TGIS_Shape::IsEditable() const { return Editable_ || Uid_ == 0 || !Layer_; }

TGIS_Shape* TGIS_Shape::MakeEditable() {
  if (IsEditable()) return this;
  if (TGIS_Shape* stored = Layer_->getShapePos(Uid_)) {
    stored->Editable_ = true;
    return stored;
  }
  auto copy = CreateCopy();
  copy->InIndex_ = true;
  copy->Editable_ = true;
  copy->indexAtOwnExtent();
  return Layer_->storeEditable(std::move(copy), this);
}

TGIS_Shape* TGIS_Shape::StoreAsEditable(std::unique_ptr<TGIS_Shape> shape) {
  if (!shape || !shape->Layer_) return nullptr;
  TGIS_LayerVectorContract* layer = shape->Layer_;
  if (TGIS_Shape* stored = layer->getShapePos(shape->Uid_)) {
    stored->Editable_ = true;
    return stored;
  }
  // As MakeEditable marks its copy.
  shape->unmapGeometry();
  shape->InIndex_ = true;
  shape->Editable_ = true;
  shape->indexAtOwnExtent();
  return layer->storeEditable(std::move(shape), nullptr);
}

void TGIS_Shape::Delete() {
  Deleted_ = true;
  UpdateIndex();
  touchLayer();
}

TGIS_Shape* TGIS_Shape::AddToLayer() {
  if (!Layer_) return nullptr;
  // Taken before the layer is asked for a uid: a cursor layer finds its
  // last uid by reading its records, which may reuse this very object.
  const std::unique_ptr<TGIS_Shape> source = CreateCopy();
  TGIS_LayerVectorContract* layer = Layer_;
  const int32_t uid = layer->GetNewUid();
  std::unique_ptr<TGIS_Shape> copy = source->CreateCopy();
  copy->Uid_ = uid;
  copy->Added_ = true;
  // The values as they are (a field without a value stays without one).
  copy->CopyFields(source.get());
  copy->Editable_ = true;
  TGIS_Shape* added = layer->storeEditable(std::move(copy), nullptr);
  added->AddToIndex();
  added->touchLayer();
  layer->shapeCopied(*added, *source);
  return added;
}

bool TGIS_Shape::ManageRTree() const {
  return Layer_ && Layer_->getUseRTree() && (Mapped_ || InIndex_);
}

void TGIS_Shape::AddToIndex() {
  if (!Layer_ || !Layer_->getUseRTree()) return;
  TGIS_RTree* tree = Layer_->getRTree();
  if (!tree || tree->getReadOnly()) {
    Layer_->setUseRTree(false);
    return;
  }
  InIndex_ = true;
  TGIS_Extent e = IsEmpty_ ? TGIS_Extent{0, 0, 0, 0} : getExtent();
  if (GisIsNoWorld(e)) e = {0, 0, 0, 0};
  tree->Insert(e, Uid_);
  touchIndex();
  setIndexedExtent(e);
}

void TGIS_Shape::UpdateIndex() {
  if (!ManageRTree()) return;
  TGIS_RTree* tree = Layer_->getRTree();
  if (!tree || tree->getReadOnly()) {
    Layer_->setUseRTree(false);
    return;
  }
  if (tree->Delete(getIndexedExtent(), Uid_)) touchIndex();
  if (Deleted_) return;
  TGIS_Extent e = getExtent();
  if (GisIsNoWorld(e)) e = {0, 0, 0, 0};
  tree->Insert(e, Uid_);
  setIndexedExtent(e);
  touchIndex();
}

// ============================================================ point kind

TGIS_ShapePoint::TGIS_ShapePoint(const TGIS_Shape* source, TGIS_ShapeRecord record, bool mapped,
                                 int32_t uid, TGIS_LayerVectorContract* layer)
    : TGIS_Shape(nullptr, {}, false, 0, nullptr) {
  ShapeType_ = gisShapeTypePoint;
  Recreate(source, record, mapped, uid, layer);
}

std::unique_ptr<TGIS_Shape> TGIS_ShapePoint::CreateCopy() const {
  auto r = std::make_unique<TGIS_ShapePoint>(this);
  r->unmapGeometry();
  return r;
}

TGIS_Extent TGIS_ShapePoint::getExtent() const {
  if (IsEmpty_ || !Points_) return GisNoWorld();
  const TGIS_Point p = rawPoint(0);
  if (std::isnan(p.X)) return GisNoWorld();
  return {p.X, p.Y, p.X, p.Y};
}

int32_t TGIS_ShapePoint::GetNumParts() const { return Points_ ? 1 : 0; }
int32_t TGIS_ShapePoint::GetNumPoints() const { return Points_ ? 1 : 0; }
int32_t TGIS_ShapePoint::GetPartSize(int32_t) const { return IsEmpty_ ? 0 : 1; }

TGIS_Point TGIS_ShapePoint::GetPoint(int32_t, int32_t) const {
  if (!Points_) throw EListError("point shape without a point");
  return toViewer(rawPoint(0));
}

void TGIS_ShapePoint::AddPart() {
  beginEdit();
  if (IsEmpty_) {
    std::memset(&own_, 0, GIS_SHAPE_POINT3D_SIZE);
    Points_ = own_.Point;
    IsEmpty_ = false;
  }
}

void TGIS_ShapePoint::addPointZ(const TGIS_Point& ptg, double z) {
  unmapGeometry();
  // A point added before its part gets its storage here.
  if (!Points_) {
    std::memset(&own_, 0, GIS_SHAPE_POINT3D_SIZE);
    Points_ = own_.Point;
  }
  const TGIS_Point q = toStored(ptg);
  writeRawPoint(0, q, z);
  IsEmpty_ = false;
  // (A point that stood elsewhere moves.)
  touchLayer();
  if (LockLevel_ == gisLockNone && Layer_) {
    Layer_->setExtent(GisMaxExtent(Layer_->getExtent(), {q.X, q.Y, q.X, q.Y}));
    UpdateIndex();
  }
}

void TGIS_ShapePoint::Unlock() {
  if (LockLevel_ == gisLockNone) return;
  if (LockLevel_ == gisLockInternal2) {
    ChangedWhileLocked_ = false;
    return;
  }
  const TGIS_Lock entry = LockLevel_;
  struct Release {
    TGIS_Shape* s;
    ~Release() {
      s->LockLevel_ = gisLockNone;
      s->ChangedWhileLocked_ = false;
    }
  } release{this};
  if (!ChangedWhileLocked_ || Mapped_ || IsEmpty_ || !Layer_) return;
  if (entry < gisLockInternal) Layer_->setExtent(GisMaxExtent(Layer_->getExtent(), getExtent()));
  UpdateIndex();
}

// ============================================================ multipoint kind

TGIS_ShapeMultiPoint::TGIS_ShapeMultiPoint(const TGIS_Shape* source, TGIS_ShapeRecord record,
                                           bool mapped, int32_t uid,
                                           TGIS_LayerVectorContract* layer)
    : TGIS_Shape(nullptr, {}, false, 0, nullptr) {
  ShapeType_ = gisShapeTypeMultiPoint;
  Recreate(source, record, mapped, uid, layer);
}

std::unique_ptr<TGIS_Shape> TGIS_ShapeMultiPoint::CreateCopy() const {
  auto r = std::make_unique<TGIS_ShapeMultiPoint>(this);
  r->unmapGeometry();
  return r;
}

int32_t TGIS_ShapeMultiPoint::GetNumPoints() const {
  if (!Header_) return 0;
  return std::max(0, storedPoints());
}
int32_t TGIS_ShapeMultiPoint::GetNumParts() const { return Points_ ? 1 : 0; }
int32_t TGIS_ShapeMultiPoint::GetPartSize(int32_t) const { return GetNumPoints(); }

TGIS_Point TGIS_ShapeMultiPoint::GetPoint(int32_t, int32_t index) const {
  if (index < 0 || index >= GetNumPoints()) throw EListError("point " + std::to_string(index));
  return toViewer(rawPoint(index));
}

void TGIS_ShapeMultiPoint::AddPart() {
  beginEdit();
  if (IsEmpty_) {
    reallocGeometry();
    std::memset(Header_, 0, GIS_SHAPE_MULTIPOINT_HEADER);
  }
}

void TGIS_ShapeMultiPoint::addPointZ(const TGIS_Point& ptg, double z) {
  beginEdit();
  const TGIS_Point q = toStored(ptg);
  if (!Header_) AddPart();  // a multipoint is one implicit part
  reallocGeometry();
  if (LockLevel_ == gisLockNone) setExtentByPoint(q);
  const int32_t n = GetNumPoints();
  writeRawPoint(n, q, z);
  setStoredPoints(n + 1);
  IsEmpty_ = false;
}

// ============================================================ arc kind

TGIS_ShapeArc::TGIS_ShapeArc(const TGIS_Shape* source, TGIS_ShapeRecord record, bool mapped,
                             int32_t uid, TGIS_LayerVectorContract* layer)
    : TGIS_Shape(nullptr, {}, false, 0, nullptr) {
  ShapeType_ = gisShapeTypeArc;
  Recreate(source, record, mapped, uid, layer);
}

std::unique_ptr<TGIS_Shape> TGIS_ShapeArc::CreateCopy() const {
  auto r = std::make_unique<TGIS_ShapeArc>(this);
  r->unmapGeometry();
  return r;
}

void TGIS_ShapeArc::addPointZ(const TGIS_Point& ptg, double z) {
  TGIS_Point q;
  int32_t p, size;
  if (!beginPartPoint(ptg, z, q, p, size)) return;
  if (size == 2) {
    const int32_t s = getPartOffset(p);
    if (GisIsSamePoint(rawPoint(s), rawPoint(s + 1))) setStoredPoints(GetNumPoints() - 1);
  }
  setPointZ(p, -1, q, z);
}

// ============================================================ polygon kind

TGIS_ShapePolygon::TGIS_ShapePolygon(const TGIS_Shape* source, TGIS_ShapeRecord record,
                                     bool mapped, int32_t uid, TGIS_LayerVectorContract* layer)
    : TGIS_Shape(nullptr, {}, false, 0, nullptr) {
  ShapeType_ = gisShapeTypePolygon;
  Recreate(source, record, mapped, uid, layer);
}

std::unique_ptr<TGIS_Shape> TGIS_ShapePolygon::CreateCopy() const {
  auto r = std::make_unique<TGIS_ShapePolygon>(this);
  r->unmapGeometry();
  return r;
}

// The closing point of a ring repeats the first one, its Z included.
void TGIS_ShapePolygon::addPointZ(const TGIS_Point& ptg, double z) {
  TGIS_Point q;
  int32_t p, size;
  if (!beginPartPoint(ptg, z, q, p, size)) return;
  const TGIS_Point f = rawPoint(getPartOffset(p));
  const double fz = rawZ(getPartOffset(p));
  setStoredPoints(GetNumPoints() - 1);
  setPointZ(p, -1, q, z);
  if (!GisIsSamePoint(q, f)) setPointZ(p, -1, f, fz);
}

void TGIS_ShapePolygon::addPointUnconditionalZ(const TGIS_Point& ptg, double z) {
  TGIS_Point q;
  int32_t p, n;
  if (!beginPartPoint(ptg, z, q, p, n)) return;
  const TGIS_Point f = rawPoint(getPartOffset(p));
  const double fz = rawZ(getPartOffset(p));
  setStoredPoints(GetNumPoints() - 1);
  setPointZ(p, n - 1, q, z);
  setPointZ(p, n, f, fz);
}

// ============================================================ transforms

TGIS_ShapeResult TGIS_Shape::Transform(const TGIS_Point3D& origin, const double (&c)[12],
                                       bool copy) {
  TGIS_ShapeResult res;
  if (copy) {
    res.Owned = CreateCopy();
    res.Shape = res.Owned.get();
  } else {
    res.Shape = MakeEditable();
  }
  TGIS_Shape* t = res.Shape;
  const std::unique_ptr<TGIS_Shape> snap = t->CreateCopy();
  t->Reset();
  t->Lock(gisLockExtent);
  struct Unlocker {
    TGIS_Shape* s;
    ~Unlocker() { s->Unlock(); }
  } unlocker{t};
  for (int32_t p = 0; p < snap->GetNumParts(); ++p) {
    t->AddPart();
    for (int32_t i = 0; i < snap->GetPartSize(p); ++i) {
      const TGIS_Point3D s = snap->GetPoint3D(p, i);
      const double dx = s.X - origin.X, dy = s.Y - origin.Y, dz = s.Z - origin.Z;
      TGIS_Point3D r;
      r.X = origin.X + c[0] * dx + c[3] * dy + c[6] * dz + c[9];
      r.Y = origin.Y + c[1] * dx + c[4] * dy + c[7] * dz + c[10];
      r.Z = origin.Z + c[2] * dx + c[5] * dy + c[8] * dz + c[11];
      r.M = s.M;
      t->AddPoint3D(r);
    }
  }
  return res;
}

void TGIS_Shape::SetPosition(const TGIS_Point& ptg, IGIS_LayerVectorHooks* layer,
                             double tolerance) {
  // The layer's own copy first: a search of the layer below may reuse the
  // object the caller holds for another feature.
  TGIS_Shape* t = MakeEditable();
  TGIS_Point target = ptg;
  if (layer) {
    // Snapping a shape of the snap layer to itself would pin it where it is.
    const bool own = t->Layer_ && dynamic_cast<TGIS_LayerVectorContract*>(layer) == t->Layer_;
    double distance = 0;
    int32_t part = 0;
    TGIS_Point projected = ptg;
    if (layer->LocateEx(ptg, tolerance, own ? t->Uid_ : -1, distance, part, projected, true))
      target = projected;
  }
  const bool deep = !(t->Layer_ && t->Layer_->getDirectMode());
  struct Unlocker {
    TGIS_Shape* s;
    ~Unlocker() { s->Unlock(); }
  };
  if (t->IsEmpty_) {
    {
      t->Lock(gisLockExtent);
      const Unlocker unlocker{t};
      t->Reset();
      t->AddPart();
      t->AddPoint(target);
    }
    t->Invalidate(deep);
    return;
  }
  const TGIS_Point c = t->Centroid();
  if (c.X == target.X && c.Y == target.Y) return;
  const double dx = target.X - c.X, dy = target.Y - c.Y;
  const std::unique_ptr<TGIS_Shape> old = t->CreateCopy();
  {
    t->Lock(gisLockExtent);
    const Unlocker unlocker{t};
    t->Reset();
    for (int32_t p = 0; p < old->GetNumParts(); ++p) {
      t->AddPart();
      for (int32_t i = 0; i < old->GetPartSize(p); ++i) {
        TGIS_Point3D q = old->GetPoint3D(p, i);
        q.X += dx;
        q.Y += dy;
        t->AddPoint3D(q);
      }
    }
  }
  // The old place is redrawn without the shape.
  old->setHidden(true);
  old->Invalidate(deep);
  t->Invalidate(deep);
}

void TGIS_Shape::StrokeArc(const TGIS_Point& center, double radiusX, double radiusY,
                           double startAngle, double endAngle, double rotation,
                           int32_t segments) {
  constexpr double pi = std::numbers::pi;
  const bool lock = LockLevel_ == gisLockNone;
  if (lock) Lock(gisLockExtent);
  struct Unlocker {
    TGIS_Shape* s;
    bool on;
    ~Unlocker() {
      if (on) s->Unlock();
    }
  } unlocker{this, lock};
  if (GetNumParts() == 0) AddPart();
  double sweep = std::fmod(endAngle - startAngle + 4 * pi, 2 * pi);
  if (sweep == 0 && startAngle != endAngle) sweep = 2 * pi;
  const double turns = std::fabs(sweep) / (2 * pi) * segments;
  // A bounded count: NaN or a huge segment number must not run away.
  const double n = std::isfinite(turns) ? std::round(turns) : 0;
  const int32_t m = int32_t(std::clamp(n, 4.0, 1e7));
  const double step = std::fabs(sweep) / m;
  const double cr = std::cos(-rotation), sr = std::sin(-rotation);
  for (int32_t k = 0; k <= m; ++k) {
    const double a = startAngle + k * step;
    const double x = center.X + radiusX * std::cos(a) * cr + radiusY * std::sin(a) * sr;
    const double y = center.Y + radiusX * std::cos(a) * sr - radiusY * std::sin(a) * cr;
    AddPoint3D({x, y, 0, 0});
  }
}

TGIS_Point TGIS_Shape::GetSnapPoint(const TGIS_Point& ptg, double prec, double& dist) const {
  double best = std::fabs(prec);
  TGIS_Point r = ptg;
  for (int32_t p = 0; p < GetNumParts(); ++p)
    for (int32_t i = 0; i < GetPartSize(p); ++i) {
      const TGIS_Point v = GetPoint(p, i);
      const double d = GisPoint2Point(v, ptg);
      if (d < best) {
        best = d;
        r = v;
      }
    }
  dist = best;
  return r;
}

TGIS_Point3D TGIS_Shape::GetSnapPoint3D(const TGIS_Point3D& ptg, double prec,
                                        double& dist) const {
  double best = std::fabs(prec);
  TGIS_Point3D r = ptg;
  for (int32_t p = 0; p < GetNumParts(); ++p)
    for (int32_t i = 0; i < GetPartSize(p); ++i) {
      const TGIS_Point3D v = GetPoint3D(p, i);
      const double d =
          std::sqrt((v.X - ptg.X) * (v.X - ptg.X) + (v.Y - ptg.Y) * (v.Y - ptg.Y) +
                    (v.Z - ptg.Z) * (v.Z - ptg.Z));
      if (d < best) {
        best = d;
        r = v;
      }
    }
  dist = best;
  return r;
}

namespace {
// Bearing of (dx, dy) from +Y towards +X, in (-pi, pi].
double bearingOf(double dx, double dy) {
  constexpr double pi = std::numbers::pi;
  if (dy == 0) return dx >= 0 ? pi / 2 : -pi / 2;
  double a = std::atan(std::fabs(dx / dy));
  if (dy < 0) a = pi - a;
  if (dx < 0) a = -a;
  if (a <= -pi) a += 2 * pi;
  if (a > pi) a -= 2 * pi;
  return a;
}
}  // namespace

bool TGIS_Shape::AddPointBearing(double angle, double distance, bool absolute) {
  const int32_t p = GetNumParts() - 1;
  if (p < 0) return false;
  const int32_t n = GetPartSize(p);
  if (n < (absolute ? 1 : 2)) return false;
  const TGIS_Point last = GetPoint(p, n - 1);
  double b = angle;
  if (!absolute) {
    const TGIS_Point prev = GetPoint(p, n - 2);
    b += bearingOf(last.X - prev.X, last.Y - prev.Y);
  }
  AddPoint({last.X + std::sin(b) * distance, last.Y + std::cos(b) * distance});
  return true;
}

// ============================================================ plane tests

bool GisIsPointInsideExtent(const TGIS_Point& ptg, const TGIS_Extent& e) {
  return e.XMin <= ptg.X && ptg.X <= e.XMax && e.YMin <= ptg.Y && ptg.Y <= e.YMax;
}

bool GisIsPointInsidePolygon(const TGIS_Point& ptg, const TGIS_Shape* polygon, int32_t part) {
  if (!polygon || polygon->getShapeType() != gisShapeTypePolygon || polygon->getIsEmpty())
    return false;
  const int32_t parts = polygon->GetNumParts();
  int32_t first = 0, last = parts - 1;
  if (part >= 0) {
    if (part >= parts) return false;
    first = last = part;
  }
  bool inside = false;
  // Rings shrunk to one spot hold that spot only (their box is a point).
  bool oneSpot = true, anyPoint = false;
  TGIS_Point spot{};
  // A ring's points, kept by the thread between tests (PointOnShape tests
  // up to 65 pieces running; a label layer tests every shape).
  thread_local GisKeptList<TGIS_Point> kept;
  GisKeptScratch<GisKeptList<TGIS_Point>> scratch(kept);
  std::vector<TGIS_Point>& pts = (*scratch).Items;
  for (int32_t r = first; r <= last; ++r) {
    polygon->getPartPoints(r, pts);
    const int32_t n = static_cast<int32_t>(pts.size());
    if (n <= 0) continue;
    int32_t count = 0;
    TGIS_Point prev = pts[size_t(n - 1)];
    if (!anyPoint) {
      spot = prev;
      anyPoint = true;
    }
    for (int32_t i = 0; i < n; ++i) {
      const TGIS_Point cur = pts[size_t(i)];
      if (oneSpot && !GisIsSamePoint(cur, spot)) oneSpot = false;
      const double ylo = std::min(prev.Y, cur.Y), yhi = std::max(prev.Y, cur.Y);
      if (ptg.Y >= ylo && ptg.Y < yhi) {
        const double x = prev.X + (ptg.Y - prev.Y) * (cur.X - prev.X) / (cur.Y - prev.Y);
        if (x > ptg.X) ++count;
      }
      prev = cur;
    }
    if (count & 1) inside = !inside;
  }
  if (anyPoint && oneSpot) return GisIsSamePoint(ptg, spot);
  return inside;
}

namespace {
bool linesParams(const TGIS_Line& a, const TGIS_Line& b, double& t) {
  const double dxA = a.EndPoint.X - a.StartPoint.X, dyA = a.EndPoint.Y - a.StartPoint.Y;
  const double dxB = b.EndPoint.X - b.StartPoint.X, dyB = b.EndPoint.Y - b.StartPoint.Y;
  const double d = dxA * dyB - dyA * dxB;
  if (d == 0) return false;
  const double ey = a.StartPoint.Y - b.StartPoint.Y, ex = a.StartPoint.X - b.StartPoint.X;
  t = (ey * dxB - ex * dyB) / d;
  const double u = (ey * dxA - ex * dyA) / d;
  return t >= 0 && t <= 1 && u >= 0 && u <= 1;
}
}  // namespace

bool GisIsLinesCommonPoint(const TGIS_Line& a, const TGIS_Line& b) {
  double t;
  return linesParams(a, b, t);
}

bool GisGetLinesCrossing(const TGIS_Line& a, const TGIS_Line& b, TGIS_Point& ptg) {
  double t;
  if (!linesParams(a, b, t)) return false;
  ptg = {a.StartPoint.X + t * (a.EndPoint.X - a.StartPoint.X),
         a.StartPoint.Y + t * (a.EndPoint.Y - a.StartPoint.Y)};
  return true;
}

TGIS_Extent GisExtentOfShapes(const std::vector<TGIS_Shape*>& shapes) {
  TGIS_Extent extent = GisNoWorld();
  bool first = true;
  for (const TGIS_Shape* s : shapes)
    if (!s->getIsEmpty()) {
      extent = first ? s->getExtent() : GisMaxExtent(extent, s->getExtent());
      first = false;
    }
  return extent;
}

// ============================================================ bulk append

void TGIS_ShapePolygon::AddPartsUnconditional(const TGIS_Point* pts, const int32_t* counts,
                                              int32_t parts) {
  AddPartsUnconditional(pts, counts, parts, {});
}

bool TGIS_ShapePolygon::AddPartsUnconditional(const TGIS_Point* pts, const int32_t* counts, int32_t parts,
                                              const std::function<bool()>& chance) {
  if (!pts || !counts) return true;
  // Unlocked, every point grows the extents one by one.
  const bool bulk = LockLevel_ != gisLockNone;
  size_t left = 0;  // points still to store, closing ones included
  for (int32_t k = 0; k < parts; ++k)
    if (counts[k] > 0) left += size_t(counts[k]) + 1;
  // Without a chance a part is one block; with one, a chance comes once a
  // block of points more is stored and more are to come.
  const int32_t block = chance ? int32_t(FILL_BLOCK_POINTS) : INT32_MAX;
  size_t paced = 0;
  auto pace = [&](int32_t stored, bool more) {
    paced += size_t(stored);
    if (!chance || !more || paced < FILL_BLOCK_POINTS) return true;
    paced = 0;
    return chance();
  };
  bool reserved = false;
  for (int32_t k = 0; k < parts; pts += std::max(0, counts[k]), ++k) {
    const int32_t count = counts[k];
    AddPart();
    if (count <= 0) continue;
    AddPointUnconditional(pts[0]);
    left -= 2;
    if (!bulk || Mapped_) {
      for (int32_t i = 1; i < count;) {
        const int32_t from = i, end = count - i > block ? i + block : count;
        for (; i < end; ++i) AddPointUnconditional(pts[i]);
        if (!pace(end - from, end < count || k + 1 < parts)) return false;
      }
      left -= size_t(count) - 1;
      continue;
    }
    const int32_t total = GetNumPoints();
    if (!reserved) {
      // Room for all the points at once.
      const size_t need = GIS_SHAPE_POINT_SIZE * (size_t(total) + left);
      if (pointsRoom() < need + 1 && !growOwnPointsInBlocks((need / POINTS_STEP + 1) * POINTS_STEP, chance))
        return false;
      Points_ = own_.Heap.Points;
      reserved = true;
    }
    // The part is the last one and ends with its closing point: the other
    // points take that place and the closing point follows them (after
    // each block, so that a ring cut short by a stop is closed too).
    const TGIS_Point f = rawPoint(getPartOffset(GetNumParts() - 1));
    const double fz = rawZ(getPartOffset(GetNumParts() - 1));
    for (int32_t i = 1; i < count;) {
      const int32_t from = i, end = count - i > block ? i + block : count;
      for (; i < end; ++i) writeRawPoint(total - 2 + i, toStored(pts[i]));
      writeRawPoint(total + end - 2, f, fz);
      setStoredPoints(total + end - 1);
      touchLayer();
      if (!pace(end - from, end < count || k + 1 < parts)) return false;
    }
    left -= size_t(count) - 1;
  }
  return true;
}
