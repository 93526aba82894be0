// The private ring model of the topology engine: contours, their rings or
// chains, vertices linked both ways, edges, node descriptors and groups.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "engine/core/GisTypes.h"

#include <algorithm>

class T_Contour;
struct T_Edge;
struct T_CrossVertexDescriptor;
struct T_NodeGroup;
struct T_DescPair;

// std::stable_sort, by insertion for short ranges (node groups, the rings
// of a small result) where the library's sort would first allocate its
// buffer: the order of a stable sort is the same whichever does it.
template <class It, class Less> void T_StableSort(It first, It last, Less less) {
  if (last - first > 16) {
    std::stable_sort(first, last, less);
    return;
  }
  for (It i = first; i != last; ++i) {
    if (i == first) continue;
    auto v = std::move(*i);
    It j = i;
    for (; j != first && less(v, *(j - 1)); --j) *j = std::move(*(j - 1));
    *j = std::move(v);
  }
}

struct T_Vertex;
// a before b in making order (contour by contour in the order given, then
// by Id): the same on every run for the same input.
inline bool T_MadeBefore(const T_Vertex* a, const T_Vertex* b, const T_Contour* first);

struct T_Vertex {
  bool Crossing = false;
  bool Mark = false;
  uint8_t LabelIn = 0;
  uint8_t LabelOut = 0;
  // Order of making within the owning contour: orders that must not
  // depend on where the vertices lie in memory (noding's splits, node
  // candidates) use it, and the address only past it (never reached while
  // a contour makes fewer than 2^32 vertices).
  uint32_t Id = 0;
  T_Vertex* Partner = nullptr;
  TGIS_Point Pos{};
  TGIS_Point Origin{};
  T_Contour* Owner = nullptr;
  // The node's two ways out and its group, for a crossing in an overlay.
  T_DescPair* Desc = nullptr;
  T_Edge* EdgeOut = nullptr;
  T_Vertex* Prev = nullptr;
  T_Vertex* Next = nullptr;

  bool chainEnd() const { return Next == this; }
  bool chainStart() const { return Prev == this; }
  // The edge ending here is the one starting at the previous vertex; kept
  // once, which keeps the vertex small.
  T_Edge* EdgeIn() const { return Prev != this ? Prev->EdgeOut : nullptr; }
  T_CrossVertexDescriptor* DescBackward() const;
  T_CrossVertexDescriptor* DescForward() const;
  T_NodeGroup* NodeGroup() const;
};

struct T_Edge {
  T_Vertex* From = nullptr;
  T_Vertex* To = nullptr;
  T_Edge* Twin = nullptr;
  uint8_t Label = 0;
  bool Used = false;
};

struct T_CrossVertexDescriptor {
  bool Forward = false;
  T_Vertex* Vertex = nullptr;
  double Angle = 0;
};

struct T_NodeGroup {
  std::vector<T_CrossVertexDescriptor*> Items;
};

struct T_DescPair {
  T_CrossVertexDescriptor Backward;
  T_CrossVertexDescriptor Forward;
  T_NodeGroup* Group = nullptr;
};

// The id fills the room after the flags: the vertex stays as small.
static_assert(sizeof(void*) != 8 || sizeof(T_Vertex) == 88);

inline bool T_MadeBefore(const T_Vertex* a, const T_Vertex* b, const T_Contour* first) {
  const bool fa = a->Owner == first, fb = b->Owner == first;
  if (fa != fb) return fa;
  if (a->Id != b->Id) return a->Id < b->Id;
  return a < b;
}

inline T_CrossVertexDescriptor* T_Vertex::DescBackward() const { return Desc ? &Desc->Backward : nullptr; }
inline T_CrossVertexDescriptor* T_Vertex::DescForward() const { return Desc ? &Desc->Forward : nullptr; }
inline T_NodeGroup* T_Vertex::NodeGroup() const { return Desc ? Desc->Group : nullptr; }

// One ring or chain. Its vertices live in the owning contour's arena; the
// part holds the first one and the count and walks them through Next.
struct T_ContourPart {
  TGIS_Extent Extent{};
  double Area = 0;
  T_ContourPart* Parent = nullptr;
  T_Vertex* First = nullptr;
  int32_t Count = 0;
  std::vector<TGIS_Extent> SuffixBoxes;
  int32_t SourceIndex = 0;
  bool Reversed = false;
  // The nesting's notes on the ring, valid within one nesting of its
  // contour (cleared as it starts): its content number and where its
  // sorted edges lie, once asked for.
  static constexpr uint64_t NEST_NONE = ~uint64_t{0};
  uint64_t NestContent = NEST_NONE;
  uint64_t NestEdgesAt = NEST_NONE;

  // Made and dropped by the thousand in a chain of small overlays: the
  // thread keeps the room of a few dropped ones for the next.
  static void* operator new(size_t bytes);
  static void operator delete(void* p, size_t bytes) noexcept;

  void Reverse();
  void RecomputeArea();
  void RecomputeExtent();
  // Box of the vertices k .. last (and the first for a ring), grown by the
  // margin; entries shift by one where a vertex was inserted or removed.
  void BuildSuffixBoxes(int32_t start, bool inserted, double margin, bool ring);
  void SetOwner(T_Contour* c);
  void ClearPart();
  // Vertices in ring order.
  std::vector<T_Vertex*> vertices() const;

  // The same walk without a copy: for (T_Vertex* v : part.walk()).
  // Always inlined: every ring is walked through these, and a build that
  // instruments each function (the fuzzing one) otherwise calls them for
  // every vertex.
  struct WalkIt {
    T_Vertex* V;
    int32_t Left;
    [[gnu::always_inline]] T_Vertex* operator*() const { return V; }
    [[gnu::always_inline]] WalkIt& operator++() {
      if (--Left <= 0 || V->Next == V)
        V = nullptr;
      else
        V = V->Next;
      return *this;
    }
    [[gnu::always_inline]] bool operator!=(const WalkIt& o) const { return V != o.V; }
  };
  struct Walk {
    T_Vertex* First;
    int32_t Count;
    [[gnu::always_inline]] WalkIt begin() const { return {Count > 0 ? First : nullptr, Count}; }
    [[gnu::always_inline]] WalkIt end() const { return {nullptr, 0}; }
  };
  [[gnu::always_inline]] Walk walk() const { return {First, Count}; }
};

// A chunked store of vertices: pointers stay valid until the contour goes.
class T_VertexArena {
public:
  T_VertexArena() = default;
  // A moved arena starts empty (its free room went with its chunks).
  T_VertexArena(T_VertexArena&& o) noexcept
      : chunks_(std::move(o.chunks_)), at_(o.at_), end_(o.end_), total_(o.total_), next_(o.next_) {
    o.chunks_.clear();
    o.at_ = o.end_ = nullptr;
    o.total_ = o.next_ = 0;
  }
  T_VertexArena& operator=(T_VertexArena&& o) noexcept {
    if (this != &o) {
      chunks_ = std::move(o.chunks_);
      at_ = o.at_;
      end_ = o.end_;
      total_ = o.total_;
      next_ = o.next_;
      o.chunks_.clear();
      o.at_ = o.end_ = nullptr;
      o.total_ = o.next_ = 0;
    }
    return *this;
  }
  // Room for one more vertex, not yet made.
  void* place() {
    if (at_ == end_) grow();
    ++total_;
    void* p = at_;
    at_ += sizeof(T_Vertex);
    return p;
  }
  size_t allocated() const { return total_; }
  // Back to no vertex, keeping the last chunk's room for the next ones.
  void clear() {
    if (chunks_.size() > 1) chunks_.erase(chunks_.begin(), chunks_.end() - 1);
    if (!chunks_.empty()) {
      at_ = chunks_.back().get();
      end_ = at_ + chunks_.back().get_deleter().Bytes / sizeof(T_Vertex) * sizeof(T_Vertex);
    }
    total_ = next_ = 0;
  }
  size_t capacity() const { return total_ + static_cast<size_t>(end_ - at_) / sizeof(T_Vertex); }
  // The next chunk holds n vertices (a contour about to read n points).
  void reserve(size_t n) {
    if (at_ == end_ && n > 0) next_ = n;
  }

private:
  // Frees a chunk of that many bytes, or keeps it for the next contours
  // (of any thread).
  struct FreeChunk {
    size_t Bytes = 0;
    void operator()(std::byte* p) const;
  };
  void grow();
  std::vector<std::unique_ptr<std::byte, FreeChunk>> chunks_;
  // The free room of the last chunk.
  std::byte* at_ = nullptr;
  std::byte* end_ = nullptr;
  size_t total_ = 0, next_ = 0;
};

// The parts of both operands of an overlay, the first operand's first,
// listed without being owned: the order in which the overlay makes, labels
// and walks their edges.
struct T_MergedContour {
  std::vector<T_ContourPart*> Parts;

  int64_t VertexTotal() const {
    int64_t n = 0;
    for (const T_ContourPart* p : Parts) n += p->Count;
    return n;
  }
};

class T_Contour {
public:
  bool Cached = false;
  int32_t CurrentIndex = 0;
  TGIS_Extent Extent{};
  T_ContourPart* CurrentPart = nullptr;
  bool HasShared = false, HasInside = false, HasOutside = false;
  int32_t EdgeCount = 0, SharedCount = 0, InsideCount = 0, OutsideCount = 0;
  // 512 x 512 classification picture (row-major, rows by Y), or empty.
  std::vector<uint8_t> Raster;
  TGIS_Point RasterOrigin{};
  TGIS_Point RasterScale{};
  bool IsPolygon = false;
  bool WasSplit = false;
  // Noding marks are set: cleared before the contour is noded again.
  bool Noded = false;
  double Tolerance = 0;
  double BoundaryTolerance = 0;
  std::vector<std::unique_ptr<T_ContourPart>> Parts;

  // As for the parts: a thread keeps the room of a few dropped contours.
  static void* operator new(size_t bytes);
  static void operator delete(void* p, size_t bytes) noexcept;

  int32_t Count() const { return static_cast<int32_t>(Parts.size()); }
  // Back to a new contour's state, keeping the room of its vertices and of
  // its list of parts (a contour filled again and again for small overlays).
  void Clear();
  T_Vertex* NewVertex(const TGIS_Point& pos, const TGIS_Point& origin);
  void Reserve(size_t n) { arena_.reserve(n); }
  size_t Allocated() const { return arena_.capacity(); }
  T_Vertex* CopyVertex(const T_Vertex* v) { return NewVertex(v->Pos, v->Origin); }
  void SelectPart(int32_t i);
  void AppendPart(std::unique_ptr<T_ContourPart> part);
  int64_t VertexTotal() const;
  void ClearMarks();
  void ClearSuffixBoxes();
  void RecomputeExtent();
  // The parts of a, then of b (not owned).
  static T_MergedContour Merge(const T_Contour& a, const T_Contour& b);
  // The same into a listing that keeps its room (an overlay's, reused).
  static void Merge(const T_Contour& a, const T_Contour& b, T_MergedContour& into);
  // Appends a copy of a ring or chain of another contour (or this one).
  T_ContourPart* AppendCopy(const T_ContourPart& part, bool reversed);
  // The same from a ring listed as position and origin of each vertex, in
  // turn, in ring order (reversed: from the last).
  T_ContourPart* AppendRing(const TGIS_Point* points, size_t count, bool reversed, int32_t sourceIndex);
  void WriteToShape(class TGIS_Shape* shape) const;
  // What WriteToShape writes: the points of every part with vertices laid
  // end to end, and their counts; and the writing of such lists (nothing
  // written where there are no points).
  void CollectRings(std::vector<TGIS_Point>& points, std::vector<int32_t>& counts) const;
  static void WriteRings(class TGIS_Shape* shape, const std::vector<TGIS_Point>& points,
                         const std::vector<int32_t>& counts);

  bool PointInside(const TGIS_Point& p, int32_t part) const;
  bool PointOnBoundary(const TGIS_Point& p, int32_t part) const;
  bool SnapVertex(T_Vertex& v, double d) const;
  // Forgets the point-test index after the vertices changed.
  void InvalidateIndex() {
    bands_.reset();
    runCount_ = -1;
    runsMore_.clear();
    plainTests_ = 0;
    plainWork_ = 0;
  }
  // Draws the classification picture of the rings.
  void BuildRaster(const TGIS_Extent& extent);

private:
  struct Bands;
  struct Run {
    const T_Vertex* First;
    int32_t N;
    int32_t Part;
    double YMin, YMax, XMax;
  };
  // The runs of the point test, once made (runCount_ >= 0): up to
  // RUNS_IN_PLACE in the contour itself (no allocation for the many small
  // contours of an overlay chain), more in runsMore_.
  static constexpr int32_t RUNS_IN_PLACE = 4;
  mutable Run runsInPlace_[RUNS_IN_PLACE];
  mutable std::vector<Run> runsMore_;
  mutable int32_t runCount_ = -1;
  T_VertexArena arena_;
  mutable std::shared_ptr<Bands> bands_;
  mutable int32_t plainTests_ = 0;
  // Runs and edges the point tests went through since.
  mutable int64_t plainWork_ = 0;
  const Bands& bands() const;
  bool exactInside(const TGIS_Point& p, int32_t part) const;
};

// Inline: every ring walk and every contour makes one per vertex.
inline T_Vertex* T_Contour::NewVertex(const TGIS_Point& pos, const TGIS_Point& origin) {
  static_assert(std::is_trivially_destructible_v<T_Vertex>);
  // Made in one go (plain stores), where clearing it first and writing
  // the fields after costs twice.
  const auto id = static_cast<uint32_t>(arena_.allocated());
  T_Vertex* v = new (arena_.place()) T_Vertex{.Id = id, .Pos = pos, .Origin = origin, .Owner = this};
  v->Prev = v->Next = v;
  return v;
}

// A distance test without the root: the largest square whose rounded root
// is at most d. The root is correctly rounded and never falls as its
// argument grows, so sqrt (s) > d exactly when s > Limit. Where no such
// square is found (d negative, not finite) the test takes the root.
struct T_FarTest {
  double D = 0, Limit = 0;
  bool Squares = false;
  explicit T_FarTest(double d) : D(d) {
    if (!(d > 0) || !std::isfinite(d)) return;
    double s = d * d;
    for (int32_t k = 0; k < 64 && std::sqrt(s) > d; ++k) s = std::nextafter(s, 0.0);
    for (int32_t k = 0; k < 64 && std::sqrt(std::nextafter(s, HUGE_VAL)) <= d; ++k)
      s = std::nextafter(s, HUGE_VAL);
    Squares = std::sqrt(s) <= d && !(std::sqrt(std::nextafter(s, HUGE_VAL)) <= d);
    Limit = s;
  }
  // sqrt (s) > D.
  [[gnu::always_inline]] bool far(double s) const { return Squares ? s > Limit : std::sqrt(s) > D; }
};

// Noding forms its nodes from candidate lists put in order on packed keys;
// set, it sorts them on the vertices themselves as it used to (the plain
// order tests compare the packed one with).
extern bool T_NodingPlainOrder;

// Noding lists each candidate vertex once; set, it lists the ends of an
// edge at every touch, repeats and all, as it used to (the path the single
// listing is checked against).
extern bool T_NodingListEveryTouch;

// The nesting of a repair finds the parents of many rings that keep apart
// along rays from their vertices; set, it compares every pair of rings as
// it used to (the plain path the rays are checked against).
extern bool T_NestByPairs;

// A thread keeps what its nestings found of pairs of rings (nested or
// apart), under the rings' contents and the settings the verdict reads, for
// its next nestings; set, each nesting keeps its verdicts for itself (the
// plain path the kept ones are checked against).
extern bool T_NestVerdictsForget;

// Crossing point of two closed segments by the engine's rule: parallel or
// collinear segments give none, both ends count.
bool SegmentCrossing(const TGIS_Point& a0, const TGIS_Point& a1, const TGIS_Point& b0,
                       const TGIS_Point& b1, TGIS_Point& x);

// Draws rings into a size x size picture: even-odd fill at cell centres
// reads T_RASTER_INSIDE, cells an edge touches (grown by one) read
// T_RASTER_OUTLINE, the rest T_RASTER_OUTSIDE. Points map to
// (x - origin.x) * scale.x + margin (likewise y).
void T_RasterizeRings(const std::vector<std::vector<TGIS_Point>>& rings, const TGIS_Point& origin,
                      const TGIS_Point& scale, int32_t margin, int32_t size,
                      std::vector<uint8_t>& out);

#include "engine/vector/GisTopology.h"

// What one overlay builds and frees at its end: the merged listing of the
// operands' parts, the edges (A's, then B's) and the node groups with their
// descriptors.
struct TGIS_Topology::OverlayState {
  // The two operands' parts, once noded.
  T_MergedContour MergedContour;
  std::vector<T_Edge> Edges;
  // Every vertex noding linked into a node (a vertex may repeat).
  std::vector<T_Vertex*> NodeVertices;
  // One pair a node vertex, room made for all before the first (they never
  // move).
  std::vector<T_DescPair> Descs;
  // The groups of this overlay are the first GroupCount; the ones after
  // are kept with their room for the next overlay.
  std::deque<T_NodeGroup> Groups;
  size_t GroupCount = 0;
  // Forgets the groups, keeping up to GROUPS_KEPT of them.
  void clearGroups() {
    static constexpr size_t GROUPS_KEPT = 4096;
    if (Groups.size() > GROUPS_KEPT) Groups.clear();
    GroupCount = 0;
  }
};
