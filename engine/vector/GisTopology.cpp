// Topology engine: the object, the tolerance rule, the ring model, building
// contours from shapes, orientation and nesting, cutting self-crossing
// rings, the point tests and the small substitute shapes.
#include "engine/vector/GisTopology.h"

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/GisDefs.h"
#include "engine/core/GisKeptScratch.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisTopologyModel.h"

bool GisTopologyForceShapeFixing = false;
bool T_NestByPairs = false;
bool T_NestVerdictsForget = false;

namespace {

constexpr double SQRT_HALF = 0.7071067811865476;
constexpr size_t ARENA_FIRST_CHUNK = 16;
// The most vertices a thread's list for copying rings keeps room for.
constexpr size_t APPEND_COPY_KEEP = size_t{1} << 16;
constexpr size_t ARENA_MAX_CHUNK = 65536;
// Freed vertex chunks the process keeps for its next contours: chunks of
// at least ARENA_CACHE_MIN_BYTES, at most ARENA_CACHE_CHUNKS of them and
// ARENA_CACHE_BYTES in all. A run of overlays (the thousands of small
// unions of a buffer) then builds its contours in memory already mapped
// instead of asking the system for fresh pages each time, also on threads
// that live for one run only.
constexpr size_t ARENA_CACHE_MIN_BYTES = 16 << 10;
constexpr size_t ARENA_CACHE_CHUNKS = 64;
constexpr size_t ARENA_CACHE_BYTES = 32 << 20;
// Edges per band of the point-test index, on average.
constexpr int64_t BAND_EDGES = 4;
constexpr int64_t BAND_LIMIT = 1 << 18;
// Point tests answered through runs of edges before the band index is
// built, and the edges of one run. After those the runs go on answering
// while the runs and edges they went through stay below BAND_WORK per
// vertex, about what building the index costs: a contour asked a few
// times more does not pay for an index it hardly uses.
constexpr int32_t PLAIN_TESTS = 64;
constexpr int64_t BAND_WORK = 8;
constexpr int32_t RUN_EDGES = 32;

double dist(const TGIS_Point& a, const TGIS_Point& b) { return std::sqrt((a.X - b.X) * (a.X - b.X) + (a.Y - b.Y) * (a.Y - b.Y)); }

[[gnu::always_inline]] inline void grow(TGIS_Extent& e, const TGIS_Point& p) {
  e.XMin = std::min(e.XMin, p.X);
  e.YMin = std::min(e.YMin, p.Y);
  e.XMax = std::max(e.XMax, p.X);
  e.YMax = std::max(e.YMax, p.Y);
}

TGIS_Extent pointBox(const TGIS_Point& p) { return {p.X, p.Y, p.X, p.Y}; }

TGIS_Extent inflate(const TGIS_Extent& e, double m) {
  return {e.XMin - m, e.YMin - m, e.XMax + m, e.YMax + m};
}

bool inside(const TGIS_Point& p, const TGIS_Extent& e) {
  return p.X >= e.XMin && p.X <= e.XMax && p.Y >= e.YMin && p.Y <= e.YMax;
}

bool boxesMeet(const TGIS_Extent& a, const TGIS_Extent& b) {
  return a.XMin <= b.XMax && b.XMin <= a.XMax && a.YMin <= b.YMax && b.YMin <= a.YMax;
}

double crossAbout(const TGIS_Point& o, const TGIS_Point& a, const TGIS_Point& b) {
  return (a.X - o.X) * (b.Y - o.Y) - (a.Y - o.Y) * (b.X - o.X);
}

// A cell index from a coordinate that may be huge, infinite or NaN on
// near-degenerate input: lo for NaN and anything up to lo, hi from hi.
int64_t toIndex(double v, int64_t lo, int64_t hi) {
  if (!(v > static_cast<double>(lo))) return lo;
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(v);
}

[[noreturn]] void cannotBeFixed() {
  throw EGIS_Exception(GIS_RS_ERR_TOPOLOGY_CANTBEFIXED, "", 0);
}

}  // namespace

// ============================================================ ring model

namespace {

struct ChunkCache {
  struct Entry {
    std::byte* P;
    size_t Bytes;
  };
  std::vector<Entry> Free;
  size_t Bytes = 0;
  ~ChunkCache() {
    for (const Entry& e : Free) std::free(e.P);
  }
  // The smallest kept chunk of at least `bytes`, taken out of the cache.
  std::byte* take(size_t bytes, size_t& got) {
    size_t best = Free.size();
    for (size_t k = 0; k < Free.size(); ++k)
      if (Free[k].Bytes >= bytes && (best == Free.size() || Free[k].Bytes < Free[best].Bytes)) best = k;
    if (best == Free.size()) return nullptr;
    const Entry e = Free[best];
    Free[best] = Free.back();
    Free.pop_back();
    Bytes -= e.Bytes;
    got = e.Bytes;
    return e.P;
  }
  bool keep(std::byte* p, size_t bytes) {
    if (bytes < ARENA_CACHE_MIN_BYTES || Bytes + bytes > ARENA_CACHE_BYTES) return false;
    if (Free.size() >= ARENA_CACHE_CHUNKS) {
      // The smallest one makes room when the new one is larger.
      size_t small = 0;
      for (size_t k = 1; k < Free.size(); ++k)
        if (Free[k].Bytes < Free[small].Bytes) small = k;
      if (Free[small].Bytes >= bytes) return false;
      std::free(Free[small].P);
      Bytes -= Free[small].Bytes;
      Free[small] = Free.back();
      Free.pop_back();
    }
    Free.push_back({p, bytes});
    Bytes += bytes;
    return true;
  }
};

// Shared by all threads; never destroyed, so that contours freed late at
// exit still find it.
struct SharedChunkCache {
  std::mutex Lock;
  ChunkCache Cache;
};

SharedChunkCache& chunkCache() {
  static SharedChunkCache* cache = new SharedChunkCache;
  return *cache;
}

// Chunks below ARENA_CACHE_MIN_BYTES a thread freed, kept by it for its
// next contours without a lock: a chain of small overlays then mostly
// reuses the chunks of the contours it dropped.
constexpr size_t SMALL_CHUNKS = 16;
struct SmallChunkCache {
  std::byte* P[SMALL_CHUNKS];
  size_t Bytes[SMALL_CHUNKS];
  size_t Count = 0;
  ~SmallChunkCache();
};
// Set once the thread's cache is gone (a contour freed later at the
// thread's exit goes back to the system).
thread_local bool smallChunksGone = false;
thread_local SmallChunkCache smallChunks;

SmallChunkCache::~SmallChunkCache() {
  for (size_t k = 0; k < Count; ++k) std::free(P[k]);
  Count = 0;
  smallChunksGone = true;
}

// A kept small chunk of at least `bytes` and at most twice that, or nil.
std::byte* takeSmallChunk(size_t bytes, size_t& got) {
  if (smallChunksGone) return nullptr;
  SmallChunkCache& c = smallChunks;
  for (size_t k = c.Count; k-- > 0;)
    if (c.Bytes[k] >= bytes && c.Bytes[k] <= 2 * bytes) {
      std::byte* p = c.P[k];
      got = c.Bytes[k];
      --c.Count;
      c.P[k] = c.P[c.Count];
      c.Bytes[k] = c.Bytes[c.Count];
      return p;
    }
  return nullptr;
}

bool keepSmallChunk(std::byte* p, size_t bytes) {
  if (smallChunksGone) return false;
  SmallChunkCache& c = smallChunks;
  if (c.Count == SMALL_CHUNKS) return false;
  c.P[c.Count] = p;
  c.Bytes[c.Count] = bytes;
  ++c.Count;
  return true;
}

}  // namespace

// Chunks are raw storage, so memory is touched only as vertices are made.
void T_VertexArena::FreeChunk::operator()(std::byte* p) const {
  if (Bytes < ARENA_CACHE_MIN_BYTES) {
    if (!keepSmallChunk(p, Bytes)) std::free(p);
    return;
  }
  bool kept;
  {
    SharedChunkCache& c = chunkCache();
    std::lock_guard<std::mutex> g(c.Lock);
    kept = c.Cache.keep(p, Bytes);
  }
  if (!kept) std::free(p);
}

void T_VertexArena::grow() {
  size_t cap = next_ ? next_ : std::min(ARENA_MAX_CHUNK, std::max(ARENA_FIRST_CHUNK, total_));
  next_ = 0;
  size_t bytes = cap * sizeof(T_Vertex);
  void* mem = nullptr;
  if (bytes < ARENA_CACHE_MIN_BYTES) {
    size_t got = 0;
    if ((mem = takeSmallChunk(bytes, got))) bytes = got;
  } else {
    SharedChunkCache& c = chunkCache();
    std::lock_guard<std::mutex> g(c.Lock);
    mem = c.Cache.take(bytes, bytes);
  }
  if (mem)
    cap = bytes / sizeof(T_Vertex);
  else
    mem = std::malloc(bytes);
  if (!mem) throw std::bad_alloc();
  chunks_.emplace_back(static_cast<std::byte*>(mem), FreeChunk{bytes});
  at_ = static_cast<std::byte*>(mem);
  end_ = at_ + cap * sizeof(T_Vertex);
}

std::vector<T_Vertex*> T_ContourPart::vertices() const {
  std::vector<T_Vertex*> r;
  r.reserve(static_cast<size_t>(Count));
  T_Vertex* v = First;
  for (int32_t i = 0; i < Count && v; ++i) {
    r.push_back(v);
    if (v->chainEnd()) break;
    v = v->Next;
  }
  return r;
}

void T_ContourPart::Reverse() {
  std::vector<T_Vertex*> vs = vertices();
  if (!vs.empty()) {
    const bool ring = vs.front()->Prev != vs.front();
    std::reverse(vs.begin(), vs.end());
    const size_t n = vs.size();
    for (size_t i = 0; i < n; ++i) {
      vs[i]->Next = i + 1 < n ? vs[i + 1] : (ring ? vs[0] : vs[i]);
      vs[i]->Prev = i > 0 ? vs[i - 1] : (ring ? vs[n - 1] : vs[i]);
      std::swap(vs[i]->LabelIn, vs[i]->LabelOut);
      vs[i]->EdgeOut = nullptr;
    }
    First = vs[0];
  }
  Area = -Area;
  Reversed = !Reversed;
  SuffixBoxes.clear();
}

// Terms are taken about the first vertex: the same sum for a closed ring,
// without the cancellation of large coordinates.
void T_ContourPart::RecomputeArea() {
  double a = 0;
  T_Vertex* v = First;
  const TGIS_Point o = First ? First->Origin : TGIS_Point{};
  for (int32_t i = 0; i < Count && v; ++i) {
    if (v->chainEnd()) {
      a = 0;
      break;
    }
    a += crossAbout(o, v->Origin, v->Next->Origin);
    v = v->Next;
  }
  Area = a;
}

void T_ContourPart::RecomputeExtent() {
  if (!First) {
    Extent = GisNoWorld();
    return;
  }
  // The walk of walk(), the box held in locals.
  TGIS_Extent e = pointBox(First->Pos);
  const T_Vertex* v = First;
  for (int32_t left = Count; left > 0; --left) {
    grow(e, v->Pos);
    if (v->Next == v) break;
    v = v->Next;
  }
  Extent = e;
}

void T_ContourPart::BuildSuffixBoxes(int32_t start, bool inserted, double margin, bool ring) {
  const size_t n = static_cast<size_t>(Count);
  if (SuffixBoxes.size() < n || start <= 0) {
    SuffixBoxes.assign(std::max<size_t>(n + n / 2, 1), GisNoWorld());
    const std::vector<T_Vertex*> vs = vertices();
    if (vs.empty()) return;
    TGIS_Extent e = ring ? pointBox(vs[0]->Pos) : pointBox(vs.back()->Pos);
    for (size_t k = vs.size(); k-- > 0;) {
      grow(e, vs[k]->Pos);
      SuffixBoxes[k] = inflate(e, margin);
    }
    return;
  }
  const size_t s = static_cast<size_t>(start);
  if (inserted) {
    for (size_t k = n; k-- > s + 1;) SuffixBoxes[k] = SuffixBoxes[k - 1];
  } else {
    for (size_t k = s; k + 1 < SuffixBoxes.size() && k + 1 <= n; ++k) SuffixBoxes[k] = SuffixBoxes[k + 1];
  }
}

void T_ContourPart::SetOwner(T_Contour* c) {
  for (T_Vertex* v : walk()) v->Owner = c;
}

void T_ContourPart::ClearPart() {
  First = nullptr;
  Count = 0;
  Area = 0;
  Parent = nullptr;
  SuffixBoxes.clear();
}

T_MergedContour T_Contour::Merge(const T_Contour& a, const T_Contour& b) {
  T_MergedContour m;
  Merge(a, b, m);
  return m;
}

void T_Contour::Merge(const T_Contour& a, const T_Contour& b, T_MergedContour& into) {
  into.Parts.clear();
  into.Parts.reserve(a.Parts.size() + b.Parts.size());
  for (const T_Contour* c : {&a, &b})
    for (const auto& p : c->Parts) into.Parts.push_back(p.get());
}

void T_Contour::Clear() {
  // Field by field, in place: a new contour made and moved in, for every
  // pair the nesting overlays, cost more than the copies of the rings.
  Cached = false;
  CurrentIndex = 0;
  Extent = TGIS_Extent{};
  CurrentPart = nullptr;
  HasShared = HasInside = HasOutside = false;
  EdgeCount = SharedCount = InsideCount = OutsideCount = 0;
  if (Raster.capacity()) std::vector<uint8_t>().swap(Raster);
  RasterOrigin = TGIS_Point{};
  RasterScale = TGIS_Point{};
  IsPolygon = WasSplit = Noded = false;
  Tolerance = BoundaryTolerance = 0;
  Parts.clear();
  arena_.clear();
  InvalidateIndex();
  if (runsMore_.capacity()) std::vector<Run>().swap(runsMore_);
}

void T_Contour::SelectPart(int32_t i) {
  if (i >= 0 && i < Count()) {
    CurrentPart = Parts[static_cast<size_t>(i)].get();
    CurrentIndex = i;
  }
}

void T_Contour::AppendPart(std::unique_ptr<T_ContourPart> part) {
  Parts.push_back(std::move(part));
  if (Parts.size() == 1) SelectPart(0);
  InvalidateIndex();
}

int64_t T_Contour::VertexTotal() const {
  int64_t n = 0;
  for (const auto& p : Parts) n += p->Count;
  return n;
}

void T_Contour::ClearMarks() {
  Noded = false;
  for (const auto& p : Parts)
    for (T_Vertex* v : p->walk()) {
      v->Crossing = v->Mark = false;
      v->LabelIn = v->LabelOut = 0;
      v->Partner = nullptr;
      v->Desc = nullptr;
      v->EdgeOut = nullptr;
    }
}

void T_Contour::ClearSuffixBoxes() {
  for (const auto& p : Parts) p->SuffixBoxes.clear();
}

void T_Contour::RecomputeExtent() {
  Extent = GisNoWorld();
  bool first = true;
  for (const auto& p : Parts) {
    if (!p->Count) continue;
    Extent = first ? p->Extent : GisMaxExtent(Extent, p->Extent);
    first = false;
  }
}

T_ContourPart* T_Contour::AppendCopy(const T_ContourPart& src, bool reversed) {
  // The source's vertices in ring order, listed in room the thread keeps
  // (the nesting copies two rings for every pair it overlays).
  // While kept, the room is hidden (see GisKeptScratch.h).
  struct KeptList {
    std::vector<const T_Vertex*> Items;
    ~KeptList() {
      if (Items.capacity()) GisKeptShow(Items.data(), Items.capacity() * sizeof(const T_Vertex*));
    }
  };
  thread_local KeptList kept;
  auto part = std::make_unique<T_ContourPart>();
  T_Vertex* prev = nullptr;
  // Each copy after the first hangs after the one before.
  auto append = [&](const T_Vertex* s) {
    T_Vertex* v = CopyVertex(s);
    prev->Next = v;
    v->Prev = prev;
    grow(part->Extent, v->Pos);
    prev = v;
    ++part->Count;
  };
  auto start = [&](const T_Vertex* s) {
    prev = part->First = CopyVertex(s);
    part->Extent = pointBox(prev->Pos);
    part->Count = 1;
  };
  if (!reversed) {
    // In the source's order, as it is walked: copying links no vertex of
    // the source (which may be a ring of this contour).
    const T_ContourPart::Walk w = src.walk();
    T_ContourPart::WalkIt it = w.begin();
    if (it != w.end()) {
      start(*it);
      for (++it; it != w.end(); ++it) append(*it);
    }
  } else {
    std::vector<const T_Vertex*>& vs = kept.Items;
    if (vs.capacity()) GisKeptShow(vs.data(), vs.capacity() * sizeof(const T_Vertex*));
    vs.clear();
    for (const T_Vertex* v : src.walk()) vs.push_back(v);
    if (!vs.empty()) {
      start(vs.back());
      for (size_t k = vs.size() - 1; k-- > 0;) append(vs[k]);
    }
    vs.clear();
    if (vs.capacity() > APPEND_COPY_KEEP) std::vector<const T_Vertex*>().swap(vs);
    if (vs.capacity()) GisKeptHide(vs.data(), vs.capacity() * sizeof(const T_Vertex*));
  }
  if (prev && IsPolygon) {
    prev->Next = part->First;
    part->First->Prev = prev;
  }
  part->SourceIndex = src.SourceIndex;
  part->RecomputeArea();
  T_ContourPart* r = part.get();
  AppendPart(std::move(part));
  return r;
}

T_ContourPart* T_Contour::AppendRing(const TGIS_Point* points, size_t count, bool reversed, int32_t sourceIndex) {
  // AppendCopy's steps, vertex by vertex, from the listed ring.
  auto part = std::make_unique<T_ContourPart>();
  T_Vertex* prev = nullptr;
  for (size_t k = 0; k < count; ++k) {
    const size_t at = 2 * (reversed ? count - 1 - k : k);
    T_Vertex* v = NewVertex(points[at], points[at + 1]);
    if (!prev) {
      part->First = v;
      part->Extent = pointBox(v->Pos);
      part->Count = 1;
    } else {
      prev->Next = v;
      v->Prev = prev;
      grow(part->Extent, v->Pos);
      ++part->Count;
    }
    prev = v;
  }
  if (prev && IsPolygon) {
    prev->Next = part->First;
    part->First->Prev = prev;
  }
  part->SourceIndex = sourceIndex;
  part->RecomputeArea();
  T_ContourPart* r = part.get();
  AppendPart(std::move(part));
  return r;
}

void T_Contour::CollectRings(std::vector<TGIS_Point>& points, std::vector<int32_t>& counts) const {
  points.clear();
  counts.clear();
  points.reserve(static_cast<size_t>(VertexTotal()));
  for (const auto& p : Parts) {
    if (!p->Count) continue;
    const size_t at = points.size();
    for (T_Vertex* v : p->walk()) points.push_back(v->Origin);
    counts.push_back(static_cast<int32_t>(points.size() - at));
  }
}

void T_Contour::WriteRings(TGIS_Shape* shape, const std::vector<TGIS_Point>& points,
                           const std::vector<int32_t>& counts) {
  if (!shape || points.empty()) return;
  shape->Lock(gisLockExtent);
  shape->Reset();
  if (auto* poly = dynamic_cast<TGIS_ShapePolygon*>(shape)) {
    // A polygon takes all the rings at once.
    poly->AddPartsUnconditional(points.data(), counts.data(), static_cast<int32_t>(counts.size()));
  } else {
    size_t at = 0;
    for (const int32_t n : counts) {
      shape->AddPart();
      for (int32_t i = 0; i < n; ++i) shape->AddPoint(points[at + static_cast<size_t>(i)]);
      at += static_cast<size_t>(n);
    }
  }
  shape->Unlock();
}

void T_Contour::WriteToShape(TGIS_Shape* shape) const {
  if (!shape || VertexTotal() == 0) return;
  std::vector<TGIS_Point> points;
  std::vector<int32_t> counts;
  CollectRings(points, counts);
  WriteRings(shape, points, counts);
}

// Point-test index: the rings' edges filed by horizontal bands.
struct T_Contour::Bands {
  double YMin = 0, Step = 1;
  int32_t Count = 0;
  std::vector<int32_t> Start;  // Count + 1 offsets into Edges
  std::vector<const T_Vertex*> Edges;
  std::vector<int32_t> EdgePart;
};

const T_Contour::Bands& T_Contour::bands() const {
  if (bands_) return *bands_;
  auto b = std::make_shared<Bands>();
  const int64_t n = std::max<int64_t>(VertexTotal(), 1);
  const double h = Extent.YMax - Extent.YMin;
  // About BAND_EDGES edges a band, but no band much lower than the mean
  // height of an edge: an edge is filed in every band it spans, so thin
  // bands under tall edges cost many entries for nothing.
  double rise = 0;
  for (const auto& part : Parts)
    for (const T_Vertex* v : part->walk())
      if (!v->chainEnd()) rise += std::fabs(v->Next->Pos.Y - v->Pos.Y);
  int64_t count = std::clamp<int64_t>(n / BAND_EDGES, 1, BAND_LIMIT);
  if (rise > 0 && h > 0) {
    const double tall = static_cast<double>(n) * h / rise;  // bands of the mean edge height
    if (tall < static_cast<double>(count)) count = std::max<int64_t>(1, static_cast<int64_t>(tall));
  }
  b->Count = static_cast<int32_t>(count);
  if (!(h > 0)) b->Count = 1;
  b->YMin = Extent.YMin;
  b->Step = b->Count > 1 ? h / b->Count : 1;
  auto bandOf = [&](double y) {
    if (b->Count == 1) return int32_t{0};
    const double f = (y - b->YMin) / b->Step;
    if (!(f > 0)) return int32_t{0};
    return static_cast<int32_t>(std::min<double>(f, b->Count - 1));
  };
  std::vector<int32_t> counts(static_cast<size_t>(b->Count) + 1, 0);
  auto each = [&](auto&& fn) {
    for (size_t pi = 0; pi < Parts.size(); ++pi)
      for (const T_Vertex* v : Parts[pi]->walk()) {
        if (v->chainEnd()) continue;
        const double y0 = std::min(v->Pos.Y, v->Next->Pos.Y), y1 = std::max(v->Pos.Y, v->Next->Pos.Y);
        for (int32_t k = bandOf(y0); k <= bandOf(y1); ++k) fn(k, v, static_cast<int32_t>(pi));
      }
  };
  each([&](int32_t k, const T_Vertex*, int32_t) { ++counts[static_cast<size_t>(k) + 1]; });
  for (size_t k = 1; k < counts.size(); ++k) counts[k] += counts[k - 1];
  b->Start = counts;
  b->Edges.resize(static_cast<size_t>(counts.back()));
  b->EdgePart.resize(b->Edges.size());
  each([&](int32_t k, const T_Vertex* v, int32_t pi) {
    const size_t at = static_cast<size_t>(counts[static_cast<size_t>(k)]++);
    b->Edges[at] = v;
    b->EdgePart[at] = pi;
  });
  bands_ = b;
  return *bands_;
}

bool T_Contour::exactInside(const TGIS_Point& p, int32_t part) const {
  // The first questions go through runs of edges with their boxes (cheap
  // to make); the band index pays only when many follow.
  bool plain = false;
  if (!bands_) {
    if (plainTests_ < PLAIN_TESTS) {
      ++plainTests_;
      plain = true;
    } else {
      plain = plainWork_ < BAND_WORK * VertexTotal();
    }
  }
  if (plain) {
    if (runCount_ < 0) {
      int32_t count = 0;
      for (size_t pi = 0; pi < Parts.size(); ++pi) {
        T_Vertex* v = Parts[pi]->First;
        int32_t left = Parts[pi]->Count;
        while (left > 0 && v && !v->chainEnd()) {
          Run run{v, 0, static_cast<int32_t>(pi), v->Pos.Y, v->Pos.Y, v->Pos.X};
#if defined(__SSE2__)
          // x and y side by side: std::min (m, q) is min (q, m) here,
          // std::max (m, q) max (q, m).
          __m128d lo = _mm_loadu_pd(&v->Pos.X), hi = lo;
          while (run.N < RUN_EDGES && left > 0 && !v->chainEnd()) {
            const __m128d q = _mm_loadu_pd(&v->Next->Pos.X);
            lo = _mm_min_pd(q, lo);
            hi = _mm_max_pd(q, hi);
            ++run.N;
            --left;
            v = v->Next;
          }
          run.YMin = _mm_cvtsd_f64(_mm_unpackhi_pd(lo, lo));
          run.YMax = _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi));
          run.XMax = _mm_cvtsd_f64(hi);
#else
          while (run.N < RUN_EDGES && left > 0 && !v->chainEnd()) {
            const TGIS_Point& q = v->Next->Pos;
            run.YMin = std::min(run.YMin, q.Y);
            run.YMax = std::max(run.YMax, q.Y);
            run.XMax = std::max(run.XMax, q.X);
            ++run.N;
            --left;
            v = v->Next;
          }
#endif
          if (count < RUNS_IN_PLACE) {
            runsInPlace_[count] = run;
          } else {
            if (count == RUNS_IN_PLACE) runsMore_.assign(runsInPlace_, runsInPlace_ + RUNS_IN_PLACE);
            runsMore_.push_back(run);
          }
          ++count;
        }
      }
      runCount_ = count;
    }
    bool in = false;
    const Run* runs = runCount_ <= RUNS_IN_PLACE ? runsInPlace_ : runsMore_.data();
    int64_t work = runCount_;
    for (const Run* run = runs; run != runs + runCount_; ++run) {
      if (part >= 0 && run->Part != part) continue;
      if (p.Y < run->YMin || p.Y >= run->YMax || run->XMax <= p.X) continue;
      work += run->N;
      const T_Vertex* v = run->First;
      for (int32_t i = 0; i < run->N; ++i, v = v->Next) {
        const TGIS_Point& a = v->Pos;
        const TGIS_Point& c = v->Next->Pos;
        // Spans the row: one end at or below it, the other above (an end
        // that is NaN gets no flip from the test below, as before).
        if ((a.Y <= p.Y) == (c.Y <= p.Y)) continue;
        // Not past the edge's right end, as the run's box tells (the band
        // index asks the same).
        if (p.X < std::max(a.X, c.X) && p.X < a.X + (p.Y - a.Y) * (c.X - a.X) / (c.Y - a.Y)) in = !in;
      }
    }
    plainWork_ += work;
    return in;
  }
  const Bands& b = bands();
  int32_t k = 0;
  if (b.Count > 1) {
    const double f = (p.Y - b.YMin) / b.Step;
    k = f > 0 ? static_cast<int32_t>(std::min<double>(f, b.Count - 1)) : 0;
  }
  // Even-odd over the rings; a flip per crossing of the ray to the right.
  bool in = false;
  for (int32_t i = b.Start[static_cast<size_t>(k)]; i < b.Start[static_cast<size_t>(k) + 1]; ++i) {
    if (part >= 0 && b.EdgePart[static_cast<size_t>(i)] != part) continue;
    const T_Vertex* v = b.Edges[static_cast<size_t>(i)];
    const TGIS_Point& a = v->Pos;
    const TGIS_Point& c = v->Next->Pos;
    const bool spans = (a.Y <= p.Y && p.Y < c.Y) || (c.Y <= p.Y && p.Y < a.Y);
    if (!spans) continue;
    // The rounded crossing may lie past the edge's right end; a point there
    // is not left of the edge, as the runs' boxes answer.
    const double x = a.X + (p.Y - a.Y) * (c.X - a.X) / (c.Y - a.Y);
    if (p.X < std::max(a.X, c.X) && p.X < x) in = !in;
  }
  return in;
}

bool T_Contour::PointInside(const TGIS_Point& p, int32_t part) const {
  if (!IsPolygon || Parts.empty() || !inside(p, Extent)) return false;
  if (!Raster.empty() && RasterScale.X != 0) {
    const double fx = std::round((p.X - RasterOrigin.X) * RasterScale.X) + T_RASTER_MARGIN;
    const double fy = std::round((p.Y - RasterOrigin.Y) * RasterScale.Y) + T_RASTER_MARGIN;
    if (fx >= 0 && fy >= 0 && fx < T_RASTER_SIZE && fy < T_RASTER_SIZE) {
      const uint8_t px = Raster[static_cast<size_t>(fy) * T_RASTER_SIZE + static_cast<size_t>(fx)];
      if (px == T_RASTER_INSIDE) return part < 0 ? true : exactInside(p, part);
      if (px == T_RASTER_OUTSIDE) return part < 0 ? false : exactInside(p, part);
    }
  }
  return exactInside(p, part);
}

bool T_Contour::PointOnBoundary(const TGIS_Point& p, int32_t part) const {
  if (Parts.empty() || !inside(p, inflate(Extent, BoundaryTolerance))) return false;
  if (!Raster.empty() && RasterScale.X != 0 && part < 0) {
    const double fx = std::round((p.X - RasterOrigin.X) * RasterScale.X) + T_RASTER_MARGIN;
    const double fy = std::round((p.Y - RasterOrigin.Y) * RasterScale.Y) + T_RASTER_MARGIN;
    if (fx >= 0 && fy >= 0 && fx < T_RASTER_SIZE && fy < T_RASTER_SIZE) {
      const uint8_t px = Raster[static_cast<size_t>(fy) * T_RASTER_SIZE + static_cast<size_t>(fx)];
      if (px == T_RASTER_INSIDE || px == T_RASTER_OUTSIDE) return false;
    }
  }
  // A prepared contour (with its picture) answers many points: the edges
  // near the point are those of the bands within the tolerance of its row.
  if (!Raster.empty() && part < 0) {
    const Bands& b = bands();
    auto bandOf = [&](double y) {
      if (b.Count == 1) return int32_t{0};
      const double f = (y - b.YMin) / b.Step;
      return f > 0 ? static_cast<int32_t>(std::min<double>(f, b.Count - 1)) : int32_t{0};
    };
    const int32_t k1 = bandOf(p.Y + BoundaryTolerance);
    for (int32_t k = bandOf(p.Y - BoundaryTolerance); k <= k1; ++k)
      for (int32_t i = b.Start[static_cast<size_t>(k)]; i < b.Start[static_cast<size_t>(k) + 1]; ++i) {
        const T_Vertex* v = b.Edges[static_cast<size_t>(i)];
        if (GisLine2Point(v->Pos, v->Next->Pos, p) <= BoundaryTolerance) return true;
      }
    return false;
  }
  for (int32_t i = 0; i < Count(); ++i) {
    if (part >= 0 && i != part) continue;
    const T_ContourPart& cp = *Parts[static_cast<size_t>(i)];
    if (!inside(p, inflate(cp.Extent, BoundaryTolerance))) continue;
    for (const T_Vertex* v : cp.walk()) {
      if (v->chainEnd()) break;
      if (GisLine2Point(v->Pos, v->Next->Pos, p) <= BoundaryTolerance) return true;
    }
  }
  return false;
}

bool T_Contour::SnapVertex(T_Vertex& vx, double d) const {
  const TGIS_Point o = vx.Origin;
  const TGIS_Extent sq{o.X - d, o.Y - d, o.X + d, o.Y + d};
  bool found = false, moved = false;
  double best = 0;
  for (const auto& cp : Parts) {
    if (!boxesMeet(cp->Extent, sq)) continue;
    for (const T_Vertex* v : cp->walk()) {
      if (v->chainEnd()) break;
      const TGIS_Point& a = v->Origin;
      const TGIS_Point& b = v->Next->Origin;
      if (std::max(a.X, b.X) < sq.XMin || std::min(a.X, b.X) > sq.XMax ||
          std::max(a.Y, b.Y) < sq.YMin || std::min(a.Y, b.Y) > sq.YMax)
        continue;
      const double da = dist(a, o), db = dist(b, o);
      if (da == 0 || db == 0) {
        vx.Pos = da == 0 ? a : b;
        return true;
      }
      const double l = GisLine2Point(a, b, o);
      if (l > d) continue;
      found = true;
      if (moved && best <= l) continue;
      moved = true;
      best = l;
      if (l >= da || l >= db) {
        vx.Pos = da <= db ? a : b;
      } else {
        const double len = dist(a, b);
        const double t = std::sqrt(std::max(0.0, da * da - l * l)) / len;
        vx.Pos = {a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t};
      }
    }
  }
  return found;
}

void T_Contour::BuildRaster(const TGIS_Extent& e) {
  Raster.clear();
  RasterScale = {0, 0};
  RasterOrigin = {e.XMin, e.YMin};
  const double w = e.XMax - e.XMin, h = e.YMax - e.YMin;
  if (!(w > 0) || !(h > 0)) return;
  RasterScale = {(T_RASTER_SIZE - 2.0 * T_RASTER_MARGIN) / w,
                 (T_RASTER_SIZE - 2.0 * T_RASTER_MARGIN) / h};
  std::vector<std::vector<TGIS_Point>> rings;
  for (const auto& p : Parts) {
    rings.emplace_back();
    for (const T_Vertex* v : p->walk()) rings.back().push_back(v->Pos);
  }
  T_RasterizeRings(rings, RasterOrigin, RasterScale, T_RASTER_MARGIN, T_RASTER_SIZE, Raster);
}

// ============================================================ raster

void T_RasterizeRings(const std::vector<std::vector<TGIS_Point>>& rings, const TGIS_Point& origin,
                      const TGIS_Point& scale, int32_t margin, int32_t size,
                      std::vector<uint8_t>& out) {
  const size_t n = static_cast<size_t>(size);
  out.assign(n * n, T_RASTER_OUTSIDE);
  std::vector<std::vector<TGIS_Point>> px(rings.size());
  for (size_t r = 0; r < rings.size(); ++r)
    for (const TGIS_Point& p : rings[r])
      px[r].push_back({(p.X - origin.X) * scale.X + margin, (p.Y - origin.Y) * scale.Y + margin});
  // Even-odd fill, sampled at cell centres (integer coordinates).
  std::vector<double> xs;
  for (int32_t row = 0; row < size; ++row) {
    xs.clear();
    const double y = row;
    for (const auto& ring : px) {
      const size_t m = ring.size();
      for (size_t i = 0; i < m; ++i) {
        const TGIS_Point& a = ring[i];
        const TGIS_Point& b = ring[(i + 1) % m];
        if ((a.Y <= y && y < b.Y) || (b.Y <= y && y < a.Y))
          xs.push_back(a.X + (y - a.Y) * (b.X - a.X) / (b.Y - a.Y));
      }
    }
    std::sort(xs.begin(), xs.end());
    for (size_t i = 0; i + 1 < xs.size(); i += 2) {
      const int32_t c0 = static_cast<int32_t>(toIndex(std::ceil(xs[i]), 0, size));
      const int32_t c1 = static_cast<int32_t>(toIndex(std::floor(xs[i + 1]), -1, size - 1));
      for (int32_t c = c0; c <= c1; ++c) out[static_cast<size_t>(row) * n + static_cast<size_t>(c)] = T_RASTER_INSIDE;
    }
  }
  // Outline: every cell a segment touches, then grown by one cell.
  std::vector<uint8_t> touched(n * n, 0);
  auto mark = [&](int64_t c, int64_t r) {
    if (c >= 0 && r >= 0 && c < size && r < size) touched[static_cast<size_t>(r) * n + static_cast<size_t>(c)] = 1;
  };
  for (const auto& ring : px) {
    const size_t m = ring.size();
    for (size_t i = 0; i < m; ++i) {
      const TGIS_Point& a = ring[i];
      const TGIS_Point& b = ring[(i + 1) % m];
      // Cell k covers [k - 0.5, k + 0.5); walk the rows the segment spans
      // and mark the columns of its x range inside each row.
      const double y0 = std::min(a.Y, b.Y), y1 = std::max(a.Y, b.Y);
      const int64_t r0 = toIndex(std::floor(y0 + 0.5), -1, size + 1);
      const int64_t r1 = toIndex(std::floor(y1 + 0.5), -2, size);
      for (int64_t r = std::max<int64_t>(r0, -1); r <= std::min<int64_t>(r1, size); ++r) {
        const double lo = std::max(y0, r - 0.5), hi = std::min(y1, r + 0.5);
        double xa, xb;
        if (b.Y == a.Y) {
          xa = a.X;
          xb = b.X;
        } else {
          xa = a.X + (lo - a.Y) * (b.X - a.X) / (b.Y - a.Y);
          xb = a.X + (hi - a.Y) * (b.X - a.X) / (b.Y - a.Y);
        }
        const int64_t c0 = toIndex(std::floor(std::min(xa, xb) + 0.5), -1, size + 1);
        const int64_t c1 = toIndex(std::floor(std::max(xa, xb) + 0.5), -2, size);
        for (int64_t c = std::max<int64_t>(c0, -1); c <= std::min<int64_t>(c1, size); ++c) mark(c, r);
      }
    }
  }
  for (int32_t r = 0; r < size; ++r)
    for (int32_t c = 0; c < size; ++c) {
      bool t = false;
      for (int32_t dr = -1; dr <= 1 && !t; ++dr)
        for (int32_t dc = -1; dc <= 1 && !t; ++dc) {
          const int32_t rr = r + dr, cc = c + dc;
          if (rr >= 0 && cc >= 0 && rr < size && cc < size)
            t = touched[static_cast<size_t>(rr) * n + static_cast<size_t>(cc)] != 0;
        }
      if (t) out[static_cast<size_t>(r) * n + static_cast<size_t>(c)] = T_RASTER_OUTLINE;
    }
}

// ============================================================ topology object

TGIS_Topology::TGIS_Topology() : ForceFix(GisTopologyForceShapeFixing) {}

TGIS_Topology::~TGIS_Topology() = default;

void TGIS_Topology::setTolerance(double value) {
  Tolerance = value > 0 ? value : 0;
  EdgeTolerance = Tolerance / 2 * SQRT_HALF;
  VertexTolerance = EdgeTolerance * 0.9;
  computedTolerance_ = std::numeric_limits<double>::quiet_NaN();
  callerTolerance_ = Tolerance;
}

void TGIS_Topology::setComputedTolerance(double value) {
  callerTolerance_ = callerTolerance();
  Tolerance = value;
  EdgeTolerance = Tolerance / 2 * SQRT_HALF;
  VertexTolerance = EdgeTolerance * 0.9;
  computedTolerance_ = Tolerance;
}

double TGIS_Topology::callerTolerance() const {
  return Tolerance == computedTolerance_ ? callerTolerance_ : Tolerance;
}

TGIS_Topology::ToleranceState TGIS_Topology::toleranceState() const {
  return {Tolerance, EdgeTolerance, VertexTolerance, computedTolerance_, callerTolerance_};
}

void TGIS_Topology::restoreTolerance(const ToleranceState& state) {
  Tolerance = state.Tolerance;
  EdgeTolerance = state.Edge;
  VertexTolerance = state.Vertex;
  computedTolerance_ = state.Computed;
  callerTolerance_ = state.Caller;
}

double TGIS_Topology::computeTolerance() {
  TGIS_Extent boxes[2];
  int32_t n = 0;
  for (const TGIS_Shape* s : {ShapeA, ShapeB})
    if (s) boxes[n++] = s->getProjectedExtent();
  return computeToleranceFor(boxes, n);
}

double TGIS_Topology::computeToleranceFor(const TGIS_Extent* boxes, int32_t count) {
  double w = 0, h = 0, m = 3.4e38;
  bool any = false;
  for (int32_t k = 0; k < count; ++k) {
    const TGIS_Extent e = boxes[k];
    if (GisIsNoWorld(e)) continue;
    any = true;
    w = std::max(w, e.XMax - e.XMin);
    h = std::max(h, e.YMax - e.YMin);
    // m: the magnitude of the coordinates nearest zero (for a box right of
    // and above the origin, the lower of XMin and YMin). Taken by magnitude
    // so that boxes on the negative sides get the raise their resolution
    // needs as well.
    auto nearest = [](double lo, double hi) {
      return lo >= 0 ? lo : hi <= 0 ? -hi : 0.0;
    };
    const double mag = std::min(nearest(e.XMin, e.XMax), nearest(e.YMin, e.YMax));
    m = std::min(m, mag);
  }
  if (!any) m = 3.4e38;
  const double d = std::max(w, h);
  double t = d / 1e14 / SQRT_HALF * 2;
  while (m > 1000 && t < 1e-8 && t > 0) {
    m /= 10;
    t *= 10;
  }
  // Tolerance is raised to the operands' or clipped below their size; left
  // as it was, it stays the caller's (or what an earlier computation left).
  if (Tolerance < t)
    setComputedTolerance(t);
  else if (0.49 * std::min(d, h) < Tolerance)
    setComputedTolerance(0.49 * h);
  else {
    EdgeTolerance = Tolerance / 2 * SQRT_HALF;
    VertexTolerance = EdgeTolerance * 0.9;
  }
  return t;
}

void TGIS_Topology::fireBusy(int32_t pos, int32_t end) {
  if (!OnBusy) return;
  bool abort = false;
  OnBusy(this, pos, end, abort);
  if (abort) Aborted = true;
}

void TGIS_Topology::newOverlay() {
  overlay_ = spareOverlay_ ? std::move(spareOverlay_) : std::make_unique<OverlayState>();
}

void TGIS_Topology::freeOverlay() {
  if (!overlay_) return;
  OverlayState& o = *overlay_;
  o.MergedContour.Parts.clear();
  // Edges keep their room for the next overlay (a chain of small ones then
  // allocates none); their makers size the list for every edge.
  if (o.Edges.capacity() > (size_t{1} << 16))
    std::vector<T_Edge>().swap(o.Edges);
  else
    o.Edges.clear();
  if (o.NodeVertices.capacity() > (size_t{1} << 16))
    std::vector<T_Vertex*>().swap(o.NodeVertices);
  else
    o.NodeVertices.clear();
  o.clearGroups();
  o.Descs.clear();
  spareOverlay_ = std::move(overlay_);
}

void GisTopologyCheckFinite(const TGIS_Shape* shape) {
  if (!shape) return;
  for (int32_t p = 0; p < shape->GetNumParts(); ++p)
    for (int32_t i = 0; i < shape->GetPartSize(p); ++i) {
      const TGIS_Point q = shape->GetPoint(p, i);
      if (!std::isfinite(q.X) || !std::isfinite(q.Y))
        throw EGIS_Exception(GIS_RS_ERR_GEOMETRY, "coordinate not finite", 0);
    }
}

// ============================================================ building contours

namespace {

// Accepts the points of one part under the two vertex-distance tests and
// links them into a new part.
// The points of a shape as the engine sees them. A shape without a layer
// stores them as seen, so its record is read at once; otherwise each point
// goes through GetPoint (and the layer's projection). Coordinates that are
// not finite are refused here, at entry.
class PointReader {
public:
  explicit PointReader(const TGIS_Shape* s) : s_(s) {
    if (!s->getLayer() && (s->getShapeType() == gisShapeTypeArc || s->getShapeType() == gisShapeTypePolygon)) {
      bytes_ = s->getGeometry();
      points_ = s->PartsSize();
      if (bytes_.size() < points_ + GIS_SHAPE_POINT_SIZE * size_t(std::max(0, s->GetNumPoints())))
        bytes_.clear();
    }
  }
  TGIS_Point operator()(int32_t part, int32_t i) const {
    TGIS_Point p;
    if (!bytes_.empty()) {
      const size_t at = points_ + GIS_SHAPE_POINT_SIZE * size_t(s_->getPartOffset(part) + i);
      std::memcpy(&p.X, bytes_.data() + at, 8);
      std::memcpy(&p.Y, bytes_.data() + at + 8, 8);
    } else {
      p = s_->GetPoint(part, i);
    }
    if (!std::isfinite(p.X) || !std::isfinite(p.Y))
      throw EGIS_Exception(GIS_RS_ERR_GEOMETRY, "coordinate not finite", 0);
    return p;
  }

private:
  const TGIS_Shape* s_;
  std::vector<uint8_t> bytes_;
  size_t points_ = 0;
};

// Reads points 0 .. last of a part; returns the part (not yet closed) with
// its box and, for a ring, its doubled area about the first point, and the
// last vertex.
template <class Reader>
std::unique_ptr<T_ContourPart> readPart(T_Contour& c, const Reader& rd, int32_t part,
                                        int32_t last, double vt, bool ring, T_Vertex*& lastOut) {
  auto cp = std::make_unique<T_ContourPart>();
  double area = 0;
  const TGIS_Point p0 = rd(part, 0);
  T_Vertex* first = c.NewVertex(p0, p0);
  cp->First = first;
  cp->Count = 1;
  cp->Extent = pointBox(p0);
  T_Vertex* lastV = first;
  for (int32_t i = 1; i <= last; ++i) {
    const TGIS_Point q = rd(part, i);
    if (dist(q, lastV->Pos) < vt) continue;
    // In a ring, a point back at the vertex before the last one ends a
    // there-and-back spike: the spike's tip goes, so the spike collapses.
    // A chain keeps it: a line may run back over itself.
    if (ring && cp->Count >= 2 && dist(q, lastV->Prev->Pos) < vt) {
      T_Vertex* back = lastV->Prev;
      area -= crossAbout(p0, back->Origin, lastV->Origin);
      back->Next = back;
      lastV = back;
      --cp->Count;
      continue;
    }
    T_Vertex* v = c.NewVertex(q, q);
    lastV->Next = v;
    v->Prev = lastV;
    grow(cp->Extent, q);
    area += crossAbout(p0, lastV->Origin, q);
    lastV = v;
    ++cp->Count;
  }
  cp->Area = area;
  lastOut = lastV;
  return cp;
}

// Reads one ring (points 0 .. size-2 of a closed part), drops trailing
// vertices too close to the first (never below 3), closes it and appends
// it to the contour; a ring left with fewer than 3 vertices is skipped.
template <class Reader>
void appendRing(T_Contour& c, const Reader& rd, int32_t part, int32_t size, double vt,
                double et) {
  T_Vertex* lastV = nullptr;
  auto cp = readPart(c, rd, part, size - 2, vt, true, lastV);
  bool dropped = false;
  while (cp->Count >= 3 && dist(lastV->Pos, cp->First->Pos) < et) {
    lastV = lastV->Prev;
    --cp->Count;
    dropped = true;
  }
  if (cp->Count < 3) return;
  lastV->Next = cp->First;
  cp->First->Prev = lastV;
  if (dropped) {
    cp->RecomputeArea();
    cp->RecomputeExtent();
  }
  cp->SourceIndex = part;
  c.AppendPart(std::move(cp));
}

}  // namespace

std::unique_ptr<T_Contour> TGIS_Topology::CreatePolygon(const TGIS_Shape* shape, bool fix,
                                                        bool withRaster, bool nestAlways) {
  auto c = std::make_unique<T_Contour>();
  if (!shape) return c;
  const PointReader rd(shape);
  c->Reserve(static_cast<size_t>(std::max(0, shape->GetNumPoints())));
  const TGIS_Extent se = shape->getProjectedExtent();
  c->RasterOrigin = {se.XMin, se.YMin};
  c->IsPolygon = true;
  c->Tolerance = EdgeTolerance;
  c->BoundaryTolerance = 0.05 * EdgeTolerance;
  for (int32_t part = 0; part < shape->GetNumParts(); ++part) {
    const int32_t size = shape->GetPartSize(part);
    if (size <= 3) continue;
    appendRing(*c, rd, part, size, VertexTolerance, EdgeTolerance);
  }
  if (c->Parts.empty()) return c;
  c->SelectPart(0);
  c->RecomputeExtent();
  if (!shape->getFixed() || fix || nestAlways) {
    if (fix) SplitSelfCrossings(*c);
    OrientAndNest(*c, fix);
    T_StableSort(c->Parts.begin(), c->Parts.end(),
                 [](const auto& a, const auto& b) { return a->SourceIndex < b->SourceIndex; });
    c->SelectPart(0);
    // The fix flag marks the source as repaired; that belongs to the
    // repairing caller, which owns the shape.
    if (fix) const_cast<TGIS_Shape*>(shape)->setFixed(true);
  }
  if (withRaster) c->BuildRaster(se);
  return c;
}

std::unique_ptr<T_Contour> TGIS_Topology::CreatePolygonRings(const TGIS_Point* pts,
                                                             const int32_t* counts, int32_t parts) {
  auto c = std::make_unique<T_Contour>();
  int64_t total = 0;
  for (int32_t part = 0; part < parts; ++part) total += counts[part];
  if (total <= 0) return c;
  // Room also for some of the vertices noding inserts, without a second chunk.
  c->Reserve(static_cast<size_t>(total + parts + 8 + total / 16));
  c->IsPolygon = true;
  c->Tolerance = EdgeTolerance;
  c->BoundaryTolerance = 0.05 * EdgeTolerance;
  TGIS_Extent se = pointBox(pts[0]);
  for (int64_t i = 1; i < total; ++i) grow(se, pts[i]);
  c->RasterOrigin = {se.XMin, se.YMin};
  const TGIS_Point* at = pts;
  for (int32_t part = 0; part < parts; at += counts[part], ++part) {
    // A fixed polygon shape of these points holds one more, the closing one.
    const int32_t size = counts[part] + 1;
    if (size <= 3) continue;
    auto rd = [at](int32_t, int32_t i) {
      const TGIS_Point p = at[i];
      if (!std::isfinite(p.X) || !std::isfinite(p.Y))
        throw EGIS_Exception(GIS_RS_ERR_GEOMETRY, "coordinate not finite", 0);
      return p;
    };
    appendRing(*c, rd, part, size, VertexTolerance, EdgeTolerance);
  }
  if (c->Parts.empty()) return c;
  c->SelectPart(0);
  c->RecomputeExtent();
  return c;
}

std::unique_ptr<T_Contour> TGIS_Topology::CreateArc(const TGIS_Shape* shape, bool fix) {
  auto c = std::make_unique<T_Contour>();
  if (!shape) return c;
  const PointReader rd(shape);
  c->Reserve(static_cast<size_t>(std::max(0, shape->GetNumPoints())));
  const TGIS_Extent se = shape->getProjectedExtent();
  c->RasterOrigin = {se.XMin, se.YMin};
  c->IsPolygon = false;
  c->Tolerance = EdgeTolerance;
  c->BoundaryTolerance = 0.05 * EdgeTolerance;
  for (int32_t part = 0; part < shape->GetNumParts(); ++part) {
    const int32_t size = shape->GetPartSize(part);
    if (size <= 1) continue;
    T_Vertex* lastV = nullptr;
    auto cp = readPart(*c, rd, part, size - 1, VertexTolerance, false, lastV);
    cp->Area = 0;
    if (cp->Count < 2) continue;
    cp->SourceIndex = part;
    c->AppendPart(std::move(cp));
  }
  if (c->Parts.empty()) return c;
  c->RecomputeExtent();
  if (fix) {
    SplitSelfCrossings(*c);
    const_cast<TGIS_Shape*>(shape)->setFixed(true);
  }
  return c;
}

// ============================================================ orientation and nesting

namespace {

// One edge of a ring (from V to V->Next) with its box, for the quick test
// of two rings.
struct NestEdge {
  T_Vertex* V;
  TGIS_Point A, B;
  double XMin, XMax, YMin, YMax;
};

// The edges of a ring, sorted by their left ends, appended to out.
void nestEdges(const T_ContourPart& p, std::vector<NestEdge>& out) {
  const size_t from = out.size();
  for (T_Vertex* v : p.walk()) {
    const TGIS_Point a = v->Pos, b = v->Next->Pos;
    out.push_back({v, a, b, std::min(a.X, b.X), std::max(a.X, b.X), std::min(a.Y, b.Y), std::max(a.Y, b.Y)});
  }
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(),
            [](const NestEdge& x, const NestEdge& y) { return x.XMin < y.XMin; });
}

// Whether p lies within m of edge e; true also when the distance is not a
// number (a coordinate that is not finite).
bool nearEdge(const TGIS_Point& p, const NestEdge& e, double m2) {
  const double dx = e.B.X - e.A.X, dy = e.B.Y - e.A.Y;
  const double l2 = dx * dx + dy * dy;
  double t = l2 > 0 ? ((p.X - e.A.X) * dx + (p.Y - e.A.Y) * dy) / l2 : 0;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const double qx = e.A.X + t * dx - p.X, qy = e.A.Y + t * dy - p.Y;
  return !(qx * qx + qy * qy > m2);
}

// Two vertices, one of each ring, at the very same point.
using NestTouch = std::pair<T_Vertex*, T_Vertex*>;

// Two edges that come within m of each other: a touch when they share one
// end (the same point) and each one's other end keeps away from the other
// edge (so the edges meet only there), else a contact the quick test does
// not judge.
bool edgesTouch(const NestEdge& e, const NestEdge& f, double m2, std::vector<NestTouch>& touches) {
  T_Vertex* const ev[2] = {e.V, e.V->Next};
  T_Vertex* const fv[2] = {f.V, f.V->Next};
  int shared = 0, ei = 0, fi = 0;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      if (ev[i]->Pos.X == fv[j]->Pos.X && ev[i]->Pos.Y == fv[j]->Pos.Y) {
        ++shared;
        ei = i;
        fi = j;
      }
  if (shared != 1) return false;
  if (nearEdge(ev[1 - ei]->Pos, f, m2) || nearEdge(fv[1 - fi]->Pos, e, m2)) return false;
  touches.push_back({ev[ei], fv[fi]});
  return true;
}

// Whether an edge of a and one of b cross or come within m of each other
// other than by touching (kept in touches): one sweep over both lists by
// their left ends, each edge compared with the edges of the other ring
// whose span in x reaches it.
bool ringsNear(std::span<const NestEdge> a, std::span<const NestEdge> b, double m,
               std::vector<const NestEdge*>& activeA, std::vector<const NestEdge*>& activeB,
               std::vector<NestTouch>& touches) {
  const double m2 = m * m;
  activeA.clear();
  activeB.clear();
  touches.clear();
  size_t i = 0, j = 0;
  TGIS_Point x;
  while (i < a.size() || j < b.size()) {
    const bool fromA = j == b.size() || (i < a.size() && a[i].XMin <= b[j].XMin);
    const NestEdge& e = fromA ? a[i++] : b[j++];
    std::vector<const NestEdge*>& other = fromA ? activeB : activeA;
    size_t kept = 0;
    for (const NestEdge* o : other) {
      if (!(o->XMax + m >= e.XMin)) continue;
      other[kept++] = o;
      if (!(o->YMin - m <= e.YMax && e.YMin - m <= o->YMax)) continue;
      if (!SegmentCrossing(e.A, e.B, o->A, o->B, x) && !nearEdge(e.A, *o, m2) && !nearEdge(e.B, *o, m2) &&
          !nearEdge(o->A, e, m2) && !nearEdge(o->B, e, m2))
        continue;
      if (!(fromA ? edgesTouch(e, *o, m2, touches) : edgesTouch(*o, e, m2, touches))) return true;
    }
    other.resize(kept);
    (fromA ? activeA : activeB).push_back(&e);
  }
  return false;
}

// Whether the rings only touch where they meet: at each point, one vertex
// of each, whose two pairs of edges do not interleave around it (one ring
// stays on one side of the other there).
bool onlyTouch(std::vector<NestTouch>& touches) {
  std::sort(touches.begin(), touches.end());
  touches.erase(std::unique(touches.begin(), touches.end()), touches.end());
  for (size_t k = 0; k < touches.size(); ++k)
    for (size_t l = k + 1; l < touches.size(); ++l)
      if (touches[k].first == touches[l].first || touches[k].second == touches[l].second) return false;
  constexpr double TURN = 2 * 3.14159265358979323846;
  for (const NestTouch& t : touches) {
    const TGIS_Point p = t.first->Pos;
    auto angle = [&](const T_Vertex* v) { return std::atan2(v->Pos.Y - p.Y, v->Pos.X - p.X); };
    const double a0 = angle(t.first->Prev);
    auto from = [&](double a) {
      double d = a - a0;
      while (d < 0) d += TURN;
      while (d >= TURN) d -= TURN;
      return d;
    };
    const double a1 = from(angle(t.first->Next));
    const double b0 = from(angle(t.second->Prev)), b1 = from(angle(t.second->Next));
    if (!(a1 > 0) || !(b0 > 0) || !(b1 > 0) || b0 == a1 || b1 == a1) return false;
    if ((b0 < a1) != (b1 < a1)) return false;
  }
  return true;
}

// A vertex of the ring that touches the other nowhere.
const T_Vertex* freeVertex(const T_ContourPart& p, const std::vector<NestTouch>& touches, bool first) {
  for (const T_Vertex* v : p.walk()) {
    bool used = false;
    for (const NestTouch& t : touches) used = used || (first ? t.first : t.second) == v;
    if (!used) return v;
  }
  return nullptr;
}

// What the nesting found of pairs of rings, under the pair's key (two ring
// contents): open addressing over a table that doubles at half full, so a
// lookup, asked for every pair at every restart, costs no allocation and
// no node to follow.
class NestVerdicts {
public:
  static constexpr uint64_t EMPTY = ~uint64_t{0};
  // The verdict of the key, or nil.
  const uint32_t* find(uint64_t key) const {
    if (keys_.empty()) return nullptr;
    const uint64_t* const keys = keys_.data();
    const size_t mask = keys_.size() - 1;
    for (size_t at = slot(key);; at = (at + 1) & mask) {
      if (keys[at] == key) return values_.data() + at;
      if (keys[at] == EMPTY) return nullptr;
    }
  }
  size_t size() const { return used_; }
  // Forgets every verdict, giving back the room of a table past keepBytes.
  void clear(size_t keepBytes) {
    if (keys_.size() * (sizeof(uint64_t) + sizeof(uint32_t)) > keepBytes) {
      std::vector<uint64_t>().swap(keys_);
      std::vector<uint32_t>().swap(values_);
    } else {
      std::fill(keys_.begin(), keys_.end(), EMPTY);
    }
    used_ = 0;
  }
  void set(uint64_t key, uint32_t value) {
    if (2 * (used_ + 1) > keys_.size()) grow();
    size_t at = slot(key);
    while (keys_[at] != EMPTY && keys_[at] != key) at = (at + 1) & (keys_.size() - 1);
    if (keys_[at] == EMPTY) ++used_;
    keys_[at] = key;
    values_[at] = value;
  }

private:
  std::vector<uint64_t> keys_;
  std::vector<uint32_t> values_;
  size_t used_ = 0;
  size_t slot(uint64_t key) const {
    key ^= key >> 29;
    key *= 0xbf58476d1ce4e5b9ull;
    key ^= key >> 32;
    return static_cast<size_t>(key) & (keys_.size() - 1);
  }
  void grow() {
    std::vector<uint64_t> oldKeys = std::move(keys_);
    std::vector<uint32_t> oldValues = std::move(values_);
    keys_.assign(std::max<size_t>(64, 2 * oldKeys.size()), EMPTY);
    values_.assign(keys_.size(), 0);
    used_ = 0;
    for (size_t k = 0; k < oldKeys.size(); ++k)
      if (oldKeys[k] != EMPTY) set(oldKeys[k], oldValues[k]);
  }
};

// Numbers for ring contents (their byte signatures), in the order first
// seen: open addressing over the signatures' hashes, the signatures kept
// one after the other in one block.
class ContentNumbers {
public:
  // Forgets every number, keeping the room of a small table.
  void clear(size_t keepBytes) {
    if (count_ > 0) {
      if (slots_.size() * sizeof(Slot) > keepBytes)
        std::vector<Slot>().swap(slots_);
      else
        slots_.assign(slots_.size(), Slot{});
    }
    count_ = 0;
    if (bytes_.capacity() > keepBytes)
      std::vector<char>().swap(bytes_);
    else
      bytes_.clear();
  }
  uint64_t size() const { return count_; }
  size_t bytes() const { return bytes_.size(); }
  uint64_t numberOf(std::string_view sig) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    const uint64_t h = hash(sig);
    for (size_t at = static_cast<size_t>(h) & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[at];
      if (s.Size == EMPTY) {
        s = {h, bytes_.size(), sig.size(), count_};
        bytes_.insert(bytes_.end(), sig.begin(), sig.end());
        return count_++;
      }
      if (s.Hash == h && s.Size == sig.size() && std::memcmp(bytes_.data() + s.At, sig.data(), sig.size()) == 0)
        return s.Number;
    }
  }

private:
  static constexpr size_t EMPTY = ~size_t{0};
  struct Slot {
    uint64_t Hash = 0;
    size_t At = 0, Size = EMPTY;
    uint64_t Number = 0;
  };
  static uint64_t hash(std::string_view s) {
    uint64_t h = 0x9e3779b97f4a7c15ull ^ s.size();
    size_t k = 0;
    for (; k + 8 <= s.size(); k += 8) {
      uint64_t w;
      std::memcpy(&w, s.data() + k, 8);
      h = (h ^ w) * 0xbf58476d1ce4e5b9ull;
      h ^= h >> 31;
    }
    for (; k < s.size(); ++k) h = (h ^ static_cast<unsigned char>(s[k])) * 0x94d049bb133111ebull;
    h ^= h >> 29;
    return h;
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(16, 2 * old.size()), Slot{});
    for (const Slot& s : old) {
      if (s.Size == EMPTY) continue;
      size_t at = static_cast<size_t>(s.Hash) & (slots_.size() - 1);
      while (slots_[at].Size != EMPTY) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = s;
    }
  }
  std::vector<Slot> slots_;
  std::vector<char> bytes_;
  uint64_t count_ = 0;
};

// The nesting's working lists, kept by the thread from one nesting to the
// next (up to NEST_SCRATCH_KEEP bytes each): a repair nests several times,
// and a chain of them many times.
constexpr size_t NEST_SCRATCH_KEEP = size_t{1} << 18;

// Empties a kept list, giving its room back where it grew past what is kept.
template <class V> void resetKept(V& v) {
  if (v.capacity() * sizeof(typename V::value_type) > NEST_SCRATCH_KEEP)
    V().swap(v);
  else
    v.clear();
}

struct NestScratch {
  bool Busy = false;
  std::vector<NestEdge> Edges;  // every ring's sorted edges, one after the other
  std::vector<const NestEdge*> ActiveA, ActiveB;
  std::vector<NestTouch> Touches;
  std::vector<uint64_t> ContentAt;
  // The rings by address with their places, and their depths.
  std::vector<std::pair<const T_ContourPart*, int32_t>> Places;
  std::vector<int32_t> Depths;
  std::vector<TGIS_Extent> Boxes;  // the rings' boxes, by place, for one pass
  std::string Signature;

  template <class V> static void reset(V& v) { resetKept(v); }
  void release() {
    Busy = false;
    reset(Edges);
    reset(ActiveA);
    reset(ActiveB);
    reset(Touches);
    reset(ContentAt);
    reset(Places);
    reset(Depths);
    reset(Boxes);
    if (Signature.capacity() > NEST_SCRATCH_KEEP) std::string().swap(Signature);
  }
};

thread_local NestScratch threadNestScratch;

// What the nestings of a thread found of pairs of rings (nested or apart),
// kept from one nesting to the next: a ring's content (what the verdict of
// a pair reads of it, with the settings the verdict reads) has a number,
// and a pair of numbers its verdict. A repair of a polygon close to one
// repaired before (the same polygon read back from what was written, or
// edited at one vertex) meets most of its pairs of rings again. The
// numbers and verdicts are forgotten, between two nestings, once they pass
// these bounds.
constexpr uint64_t KEPT_VERDICT_RINGS = uint64_t{1} << 15;
constexpr size_t KEPT_VERDICT_BYTES = size_t{4} << 20;
constexpr size_t KEPT_VERDICTS = size_t{1} << 17;
// A pair that overlaps partly is kept with the pieces its cut left, while
// the pieces kept hold no more vertices than this.
constexpr int64_t KEPT_CUT_VERTICES = int64_t{1} << 15;

// A pair's verdict: apart, nested, or cut (NEST_CUT + the cut's place).
enum : uint32_t { NEST_APART, NEST_INSIDE, NEST_CUT };

struct KeptVerdicts {
  bool Busy = false;
  ContentNumbers Contents;
  NestVerdicts Judged;
  // The pieces of each cut, in the order the cut appends them (those
  // outside, then those inside): each ring's vertices in ring order, as
  // position and origin one after the other, in one list for all (lists
  // that grow by doubling: keeping a cut seldom asks for memory).
  struct Cut {
    size_t Outside, OutsideCount, Inside, InsideCount;
  };
  struct Ring {
    size_t At, Count;
    int32_t SourceIndex;
  };
  std::vector<Cut> Cuts;
  std::vector<Ring> Rings;
  std::vector<TGIS_Point> Points;
  // Forgets everything once past the bounds, and gives back the room of
  // the lists grown past what a nesting scratch keeps; called before and
  // after every nesting, so that a thread that nested a large polygon
  // keeps no more than the bounds allow.
  void bound() {
    if (Contents.size() > KEPT_VERDICT_RINGS || Contents.bytes() > KEPT_VERDICT_BYTES ||
        Judged.size() > KEPT_VERDICTS || Points.size() > 2 * KEPT_CUT_VERTICES) {
      Contents.clear(NEST_SCRATCH_KEEP);
      Judged.clear(NEST_SCRATCH_KEEP);
      resetKept(Cuts);
      resetKept(Rings);
      resetKept(Points);
    }
  }
  // Keeps the cut of a pair (the pieces outside and inside the larger
  // ring), unless its pieces would pass the bound.
  void keepCut(uint64_t key, const T_Contour* outside, const T_Contour& inside) {
    const int64_t n = inside.VertexTotal() + (outside ? outside->VertexTotal() : 0);
    if (static_cast<int64_t>(Points.size() / 2) + n > KEPT_CUT_VERTICES) return;
    auto keep = [this](const T_ContourPart& q) {
      const size_t at = Points.size();
      for (const T_Vertex* v : q.walk()) {
        Points.push_back(v->Pos);
        Points.push_back(v->Origin);
      }
      Rings.push_back({at, (Points.size() - at) / 2, q.SourceIndex});
    };
    Cut k{Rings.size(), outside ? outside->Parts.size() : 0, 0, inside.Parts.size()};
    if (outside)
      for (const auto& q : outside->Parts) keep(*q);
    k.Inside = Rings.size();
    for (const auto& q : inside.Parts) keep(*q);
    Judged.set(key, NEST_CUT + static_cast<uint32_t>(Cuts.size()));
    Cuts.push_back(k);
  }
  // Appends kept ring k to c as AppendCopy appends the ring it was kept from.
  T_ContourPart* append(T_Contour& c, size_t k, bool reversed) const {
    const Ring& r = Rings[k];
    return c.AppendRing(Points.data() + r.At, r.Count, reversed, r.SourceIndex);
  }
};

thread_local KeptVerdicts threadVerdicts;

// A stable sort of a contour's rings (the order of std::stable_sort) in
// room the thread keeps: the nesting sorts them again at every restart.
thread_local GisKeptList<std::unique_ptr<T_ContourPart>> threadSortRoom;

template <class Less> void sortRingsStable(std::vector<std::unique_ptr<T_ContourPart>>& v, Less less) {
  const size_t n = v.size();
  constexpr size_t RUN = 16;
  // After a restart the rings are those of the last pass, still in order,
  // with the pieces of a cut after them: the pieces are sorted alone and
  // merged in (on equal keys the earlier ring first, as a stable sort of
  // the whole puts it).
  size_t head = n ? 1 : 0;
  while (head < n && !less(v[head], v[head - 1])) ++head;
  if (head == n) return;
  if (head > RUN && n - head <= RUN) {
    T_StableSort(v.begin() + static_cast<std::ptrdiff_t>(head), v.end(), less);
    GisKeptScratch<GisKeptList<std::unique_ptr<T_ContourPart>>> kept(threadSortRoom);
    std::vector<std::unique_ptr<T_ContourPart>>& room = (*kept).Items;
    room.resize(n);
    size_t i = 0, j = head, k = 0;
    while (i < head && j < n) room[k++] = std::move(less(v[j], v[i]) ? v[j++] : v[i++]);
    while (i < head) room[k++] = std::move(v[i++]);
    while (j < n) room[k++] = std::move(v[j++]);
    for (k = 0; k < n; ++k) v[k] = std::move(room[k]);
    return;
  }
  for (size_t b = 0; b < n; b += RUN)
    T_StableSort(v.begin() + static_cast<std::ptrdiff_t>(b), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, b + RUN)),
                 less);
  if (n <= RUN) return;
  GisKeptScratch<GisKeptList<std::unique_ptr<T_ContourPart>>> kept(threadSortRoom);
  std::vector<std::unique_ptr<T_ContourPart>>& room = (*kept).Items;
  room.resize(n);
  auto* from = &v;
  auto* to = &room;
  for (size_t w = RUN; w < n; w *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * w) {
      const size_t mid = std::min(lo + w, n), hi = std::min(lo + 2 * w, n);
      size_t i = lo, j = mid, k = lo;
      // The left one first unless the right one is strictly before it.
      while (i < mid && j < hi) (*to)[k++] = std::move(less((*from)[j], (*from)[i]) ? (*from)[j++] : (*from)[i++]);
      while (i < mid) (*to)[k++] = std::move((*from)[i++]);
      while (j < hi) (*to)[k++] = std::move((*from)[j++]);
    }
    std::swap(from, to);
  }
  if (from != &v)
    for (size_t k = 0; k < n; ++k) v[k] = std::move(room[k]);
}

// Even-odd test of a point against a ring's edges.
bool inRing(const TGIS_Point& p, std::span<const NestEdge> edges) {
  bool in = false;
  for (const NestEdge& e : edges)
    if ((e.A.Y > p.Y) != (e.B.Y > p.Y) &&
        p.X < e.A.X + (p.Y - e.A.Y) * (e.B.X - e.A.X) / (e.B.Y - e.A.Y))
      in = !in;
  return in;
}

// ------------------------------------------------------------ nesting by rays
//
// A polygon of many rings whose edges all keep apart (no two edges of the
// whole contour, other than neighbours in a ring, cross or come within the
// margin of each other) is nested without comparing every pair of rings:
// every pair would pass the quick test with no touch, so a pair's verdict
// is the point test of each ring's first vertex against the other, and
// those tests are exact there (each vertex lies at least the margin from
// every edge of another ring, far beyond any rounding). Such rings are
// simple and their insides nest as a tree: a ring's smallest enclosing ring
// is the first ring, along the ray from its first vertex to the right,
// whose inside holds that vertex. The pairwise nesting finds the same
// parent when every ring comes after its parent in the order by area
// (the last enclosing ring in that order then is the smallest); where one
// does not, or a ray meets too many rings that do not hold its vertex, the
// pairs are compared as before.

// Rings a polygon needs for its nesting to go by rays.
constexpr size_t NEST_RAY_RINGS = 16;
// Rings a ray may meet without holding its vertex before the pairs are
// compared instead.
constexpr int32_t NEST_RAY_PASSES = 64;

struct RayEdge {
  TGIS_Point A, B;
  double XMin, XMax, YMin, YMax;
  int32_t Ring, At;  // the ring's place, the edge's place in the ring
};

// A tree of boxes over the edges: each node's box holds its edges (or its
// two children's), split at the median of the longer side.
struct EdgeTree {
  struct Node {
    double XMin, YMin, XMax, YMax;
    int32_t Left = -1, Right = -1, Begin = 0, End = 0;
  };
  std::vector<Node> Nodes;
  std::vector<int32_t> Order;  // edges by node

  void build(const std::vector<RayEdge>& edges) {
    Nodes.clear();
    Order.resize(edges.size());
    for (size_t k = 0; k < edges.size(); ++k) Order[k] = static_cast<int32_t>(k);
    Nodes.reserve(2 * edges.size() / 4 + 2);
    make(edges, 0, static_cast<int32_t>(edges.size()));
  }
  int32_t make(const std::vector<RayEdge>& edges, int32_t b, int32_t e) {
    const int32_t at = static_cast<int32_t>(Nodes.size());
    Nodes.push_back({});
    Node n;
    n.XMin = n.YMin = std::numeric_limits<double>::infinity();
    n.XMax = n.YMax = -std::numeric_limits<double>::infinity();
    for (int32_t k = b; k < e; ++k) {
      const RayEdge& r = edges[static_cast<size_t>(Order[static_cast<size_t>(k)])];
      n.XMin = std::min(n.XMin, r.XMin);
      n.YMin = std::min(n.YMin, r.YMin);
      n.XMax = std::max(n.XMax, r.XMax);
      n.YMax = std::max(n.YMax, r.YMax);
    }
    n.Begin = b;
    n.End = e;
    if (e - b > 8) {
      // Split across the wider spread of the edges' centres (their boxes
      // may all span the node, as the sides of nested rings do).
      double cx0 = std::numeric_limits<double>::infinity(), cx1 = -cx0, cy0 = cx0, cy1 = -cx0;
      for (int32_t k = b; k < e; ++k) {
        const RayEdge& r = edges[static_cast<size_t>(Order[static_cast<size_t>(k)])];
        cx0 = std::min(cx0, r.XMin + r.XMax);
        cx1 = std::max(cx1, r.XMin + r.XMax);
        cy0 = std::min(cy0, r.YMin + r.YMax);
        cy1 = std::max(cy1, r.YMin + r.YMax);
      }
      const bool byX = cx1 - cx0 >= cy1 - cy0;
      const int32_t mid = b + (e - b) / 2;
      auto centre = [&](int32_t k) {
        const RayEdge& r = edges[static_cast<size_t>(k)];
        return byX ? r.XMin + r.XMax : r.YMin + r.YMax;
      };
      std::nth_element(Order.begin() + b, Order.begin() + mid, Order.begin() + e,
                       [&](int32_t x, int32_t y) { return centre(x) < centre(y); });
      n.Left = make(edges, b, mid);
      n.Right = make(edges, mid, e);
    }
    Nodes[static_cast<size_t>(at)] = n;
    return at;
  }
};

// Whether two edges meet or come within m of each other, asked both ways
// round as the quick test of a pair may ask it.
bool edgesNear(const RayEdge& e, const RayEdge& f, double m2) {
  TGIS_Point x;
  const NestEdge ne{nullptr, e.A, e.B, e.XMin, e.XMax, e.YMin, e.YMax};
  const NestEdge nf{nullptr, f.A, f.B, f.XMin, f.XMax, f.YMin, f.YMax};
  return SegmentCrossing(e.A, e.B, f.A, f.B, x) || SegmentCrossing(f.A, f.B, e.A, e.B, x) ||
         nearEdge(e.A, nf, m2) || nearEdge(e.B, nf, m2) || nearEdge(f.A, ne, m2) || nearEdge(f.B, ne, m2);
}

// Sets each ring's parent as the pairwise nesting would, or returns false
// (nothing set) where the rings do not keep apart or the order by area
// does not follow their nesting.
bool nestByRays(T_Contour& c, double margin) {
  const size_t rings = c.Parts.size();
  double scale = 0;
  size_t total = 0;
  for (const auto& p : c.Parts) {
    scale = std::max({scale, std::fabs(p->Extent.XMin), std::fabs(p->Extent.XMax), std::fabs(p->Extent.YMin),
                      std::fabs(p->Extent.YMax)});
    total += static_cast<size_t>(std::max(0, p->Count));
  }
  // The widest margin any pair's quick test takes (each takes its own
  // rings' scale): no edges within it, none within a pair's.
  const double m = margin + 1e-9 * scale;
  if (!std::isfinite(m) || !(m > 0)) return false;
  const double m2 = m * m;
  std::vector<RayEdge> edges;
  edges.reserve(total);
  std::vector<int32_t> firstEdge(rings + 1, 0);
  for (size_t r = 0; r < rings; ++r) {
    firstEdge[r] = static_cast<int32_t>(edges.size());
    int32_t at = 0;
    for (T_Vertex* v : c.Parts[r]->walk()) {
      const TGIS_Point a = v->Pos, b = v->Next->Pos;
      edges.push_back({a, b, std::min(a.X, b.X), std::max(a.X, b.X), std::min(a.Y, b.Y), std::max(a.Y, b.Y),
                       static_cast<int32_t>(r), at++});
    }
  }
  firstEdge[rings] = static_cast<int32_t>(edges.size());
  EdgeTree tree;
  tree.build(edges);
  // Every edge against those near its box (twice the margin: what the
  // pairs' sweeps compare lies well within).
  std::vector<int32_t> stack;
  const double reach = 2 * m;
  for (size_t i = 0; i < edges.size(); ++i) {
    const RayEdge& e = edges[i];
    const double xl = e.XMin - reach, xh = e.XMax + reach, yl = e.YMin - reach, yh = e.YMax + reach;
    stack.assign(1, 0);
    while (!stack.empty()) {
      const EdgeTree::Node& n = tree.Nodes[static_cast<size_t>(stack.back())];
      stack.pop_back();
      if (n.XMax < xl || n.XMin > xh || n.YMax < yl || n.YMin > yh) continue;
      if (n.Left >= 0) {
        stack.push_back(n.Left);
        stack.push_back(n.Right);
        continue;
      }
      for (int32_t k = n.Begin; k < n.End; ++k) {
        const size_t j = static_cast<size_t>(tree.Order[static_cast<size_t>(k)]);
        if (j <= i) continue;
        const RayEdge& f = edges[j];
        if (f.XMax < xl || f.XMin > xh || f.YMax < yl || f.YMin > yh) continue;
        if (f.Ring == e.Ring) {
          const int32_t count = c.Parts[static_cast<size_t>(e.Ring)]->Count;
          const int32_t d = f.At - e.At;
          if (d == 1 || d == count - 1) {
            // Neighbours share a vertex; neither may fold back onto the other.
            const NestEdge ne{nullptr, e.A, e.B, e.XMin, e.XMax, e.YMin, e.YMax};
            const NestEdge nf{nullptr, f.A, f.B, f.XMin, f.XMax, f.YMin, f.YMax};
            const TGIS_Point& ef = d == 1 ? e.A : e.B;  // e's end away from f
            const TGIS_Point& ff = d == 1 ? f.B : f.A;
            if (nearEdge(ef, nf, m2) || nearEdge(ff, ne, m2)) return false;
            continue;
          }
        }
        if (edgesNear(e, f, m2)) return false;
      }
    }
  }
  // The rings' edges as the point test reads them.
  std::vector<NestEdge> ringEdges;
  ringEdges.reserve(edges.size());
  for (const RayEdge& e : edges)
    ringEdges.push_back({nullptr, e.A, e.B, e.XMin, e.XMax, e.YMin, e.YMax});
  auto holds = [&](size_t r, const TGIS_Point& p) {
    return inRing(p, std::span<const NestEdge>(ringEdges.data() + firstEdge[r],
                                                static_cast<size_t>(firstEdge[r + 1] - firstEdge[r])));
  };
  // Along the ray from each ring's first vertex, nearest crossing first.
  std::vector<int32_t> parent(rings, -1);
  struct Step {
    double Key;
    int32_t Id;  // a node, or ~edge
    bool operator<(const Step& o) const { return Key > o.Key; }
  };
  std::vector<Step> heap;
  std::vector<int32_t> asked;
  for (size_t r = 0; r < rings; ++r) {
    const TGIS_Point p = c.Parts[r]->First->Pos;
    heap.assign(1, {-std::numeric_limits<double>::infinity(), 0});
    asked.clear();
    int32_t passes = 0;
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end());
      const Step s = heap.back();
      heap.pop_back();
      if (s.Id >= 0) {
        const EdgeTree::Node& n = tree.Nodes[static_cast<size_t>(s.Id)];
        if (n.YMax < p.Y || n.YMin > p.Y || n.XMax < p.X) continue;
        if (n.Left >= 0) {
          for (const int32_t child : {n.Left, n.Right}) {
            const EdgeTree::Node& ch = tree.Nodes[static_cast<size_t>(child)];
            heap.push_back({std::max(ch.XMin, p.X), child});
            std::push_heap(heap.begin(), heap.end());
          }
          continue;
        }
        for (int32_t k = n.Begin; k < n.End; ++k) {
          const int32_t j = tree.Order[static_cast<size_t>(k)];
          const RayEdge& e = edges[static_cast<size_t>(j)];
          if (e.Ring == static_cast<int32_t>(r) || (e.A.Y > p.Y) == (e.B.Y > p.Y)) continue;
          const double x = e.A.X + (p.Y - e.A.Y) * (e.B.X - e.A.X) / (e.B.Y - e.A.Y);
          if (!(p.X < x)) continue;
          heap.push_back({x, ~j});
          std::push_heap(heap.begin(), heap.end());
        }
        continue;
      }
      const int32_t q = edges[static_cast<size_t>(~s.Id)].Ring;
      if (std::find(asked.begin(), asked.end(), q) != asked.end()) continue;
      asked.push_back(q);
      if (holds(static_cast<size_t>(q), p)) {
        parent[r] = q;
        break;
      }
      if (++passes > NEST_RAY_PASSES) return false;
    }
    // The pairwise nesting keeps the last enclosing ring in the order by
    // area: the smallest only where each ring follows its parent.
    if (parent[r] >= static_cast<int32_t>(r)) return false;
  }
  for (size_t r = 0; r < rings; ++r)
    c.Parts[r]->Parent = parent[r] < 0 ? nullptr : c.Parts[static_cast<size_t>(parent[r])].get();
  return true;
}

}  // namespace

void TGIS_Topology::OrientAndNest(T_Contour& c, bool fix) {
  auto sortByArea = [&]() {
    auto larger = [](const auto& a, const auto& b) { return std::fabs(a->Area) > std::fabs(b->Area); };
    // An area that is not a number orders with nothing: then only the
    // library's own sort gives the order it always gave.
    bool ordered = true;
    for (const auto& p : c.Parts) ordered = ordered && !std::isnan(p->Area);
    if (ordered)
      sortRingsStable(c.Parts, larger);
    else
      std::stable_sort(c.Parts.begin(), c.Parts.end(), larger);
    c.SelectPart(0);
  };
  sortByArea();
  if (c.Parts.empty()) return;
  if (!ForceFix && !fix) {
    if (c.Parts[0]->Area > 0)
      for (auto& p : c.Parts) p->Reverse();
    return;
  }
  // Full mode: each ring's smallest enclosing ring decides its depth, and
  // the depth its direction (even: clockwise, odd: counter-clockwise).
  // Rings that overlap partly are cut into the pieces outside and inside,
  // and the analysis starts again, a bounded number of times.
  // Valid input (rings that never overlap partly) compares each pair once;
  // the cuts of a restart add rings and compare all again, so their work is
  // bounded by a multiple of that of one full pass.
  int32_t restarts = 0;
  const int64_t rings = static_cast<int64_t>(c.Parts.size());
  const int64_t compareLimit = T_NEST_COMPARE_FACTOR * rings * rings + T_NEST_COMPARE_SLACK;
  int64_t compares = 0;
  // The quick test. Rings cut at their self-crossings (the fix) are simple:
  // two of them whose edges neither cross nor come within the margin of
  // each other, of which the smaller is bigger than what the overlay drops,
  // are nested or apart as a vertex of the smaller says, which is what the
  // overlay would find, without it. Rings that come near go through it.
  const bool quick = fix && !NestByOverlay;
  const double margin = 2 * std::max({Tolerance, c.Tolerance, c.BoundaryTolerance});
  GisKeptScratch<NestScratch> kept(threadNestScratch);
  NestScratch& scratch = *kept;
  std::vector<const NestEdge*>& activeA = scratch.ActiveA;
  std::vector<const NestEdge*>& activeB = scratch.ActiveB;
  std::vector<NestTouch>& touches = scratch.Touches;
  // What a pass found of two rings (nested or apart) holds in the passes
  // after a restart while both are there: each ring has a serial number
  // (a cut ring goes, its pieces come as new rings) under which its edges
  // are sorted once, and a pair judged once is looked up by the rings'
  // contents (below). A restart then costs the pairs of the new pieces,
  // not all pairs again. The verdicts are the thread's, kept for its next
  // nestings (above); a nesting started inside another one, or with
  // T_NestVerdictsForget set, keeps its own for itself.
  const bool remember = !NestByOverlay;
  std::unique_ptr<KeptVerdicts> ownVerdicts;
  KeptVerdicts* verdicts = &threadVerdicts;
  if (verdicts->Busy || T_NestVerdictsForget) {
    ownVerdicts = std::make_unique<KeptVerdicts>();
    verdicts = ownVerdicts.get();
  }
  verdicts->bound();
  verdicts->Busy = true;
  struct VerdictsInUse {
    KeptVerdicts* v;
    ~VerdictsInUse() {
      v->Busy = false;
      v->bound();
    }
  } verdictsInUse{verdicts};
  // A ring's notes (its content number, where its edges lie) hold for this
  // nesting only: a ring cut goes with its notes, its pieces come without.
  for (auto& p : c.Parts) p->NestContent = p->NestEdgesAt = T_ContourPart::NEST_NONE;
  std::vector<NestEdge>& edgePool = scratch.Edges;
  auto edgesAt = [&](T_ContourPart* p) {
    if (p->NestEdgesAt == T_ContourPart::NEST_NONE) {
      p->NestEdgesAt = edgePool.size();
      nestEdges(*p, edgePool);
    }
    return p->NestEdgesAt;
  };
  // A pair is judged by what the two rings hold (their vertices, box and
  // area) and the settings of the nesting (the tolerances of the quick
  // test and of the overlay, whether the quick test is made, the noding's
  // switches), which alone decide the point test and the overlay: rings of
  // the same content share a number, so the repeated rings of a
  // self-crossing ring that runs its course several times, and the equal
  // pieces their cuts leave, are judged once against each other ring.
  ContentNumbers& contentNumbers = verdicts->Contents;
  std::string& signature = scratch.Signature;
  char settings[3 * sizeof(double) + 3];
  static_assert(std::is_same_v<decltype(Tolerance), double> && std::is_same_v<decltype(c.Tolerance), double> &&
                std::is_same_v<decltype(c.BoundaryTolerance), double> &&
                std::is_same_v<decltype(T_NodingPlainOrder), bool> && std::is_same_v<decltype(T_NodingListEveryTouch), bool>);
  {
    char* at = settings;
    auto put = [&at](const auto& v) {
      std::memcpy(at, &v, sizeof v);
      at += sizeof v;
    };
    put(Tolerance);
    put(c.Tolerance);
    put(c.BoundaryTolerance);
    put(quick);
    put(T_NodingPlainOrder);
    put(T_NodingListEveryTouch);
  }
  // The signature: the settings, the count, area and box, then each
  // vertex's position and origin in ring order.
  constexpr size_t VERTEX_BYTES = 2 * sizeof(TGIS_Point);
  auto contentOf = [&](T_ContourPart* p) {
    if (p->NestContent != T_ContourPart::NEST_NONE) return p->NestContent;
    const size_t head = sizeof settings + sizeof p->Count + sizeof p->Area + sizeof p->Extent;
    signature.resize(head + static_cast<size_t>(std::max(p->Count, 0)) * VERTEX_BYTES);
    char* const out = signature.data();
    std::memcpy(out, settings, sizeof settings);
    std::memcpy(out + sizeof settings, &p->Count, sizeof p->Count);
    std::memcpy(out + sizeof settings + sizeof p->Count, &p->Area, sizeof p->Area);
    std::memcpy(out + sizeof settings + sizeof p->Count + sizeof p->Area, &p->Extent, sizeof p->Extent);
    size_t at = head;
    for (const T_Vertex* v : p->walk()) {
      if (signature.size() < at + VERTEX_BYTES) signature.resize(2 * (at + VERTEX_BYTES));
      char* const w = signature.data() + at;
      std::memcpy(w, &v->Pos, sizeof v->Pos);
      std::memcpy(w + sizeof v->Pos, &v->Origin, sizeof v->Origin);
      at += VERTEX_BYTES;
    }
    signature.resize(at);
    p->NestContent = contentNumbers.numberOf(signature);
    return p->NestContent;
  };
  NestVerdicts& judged = verdicts->Judged;
  // The content numbers of this pass's rings, by place, made when first
  // asked (NO_CONTENT until then).
  constexpr uint64_t NO_CONTENT = ~uint64_t{0};
  std::vector<uint64_t>& contentAt = scratch.ContentAt;
  // One topology for every pair that goes through the overlay: each
  // overlay then takes the room the one before kept (its edges, node
  // groups and descriptors) instead of making it anew.
  TGIS_Topology t;
  t.setTolerance(Tolerance);
  std::unique_ptr<T_Contour> pairP, pairC;
restart:
  sortByArea();
  for (auto& p : c.Parts) p->Parent = nullptr;
  contentAt.assign(c.Parts.size(), NO_CONTENT);
  uint64_t* const contentByPlace = contentAt.data();
  auto contentAtPlace = [&](size_t k) {
    if (contentByPlace[k] == NO_CONTENT) contentByPlace[k] = contentOf(c.Parts[k].get());
    return contentByPlace[k];
  };
  // Many rings that keep apart: each ring's parent from a ray (above), not
  // from every pair. Only before any restart: a pass after one counts its
  // pairs against the bound.
  bool byRays = false;
  if (restarts == 0 && quick && !T_NestByPairs && c.Parts.size() >= NEST_RAY_RINGS) {
    byRays = true;
    for (const auto& p : c.Parts)
      byRays = byRays && p->Count >= 3 && std::fabs(p->Area) > 2 * Tolerance;
    byRays = byRays && nestByRays(c, margin);
  }
  // The boxes side by side: every pair is tested on them, and a pass
  // changes no ring (a cut starts the next pass).
  std::vector<TGIS_Extent>& ringBoxes = scratch.Boxes;
  ringBoxes.clear();
  if (!byRays)
    for (const auto& p : c.Parts) ringBoxes.push_back(p->Extent);
  for (size_t ci = 1; ci < c.Parts.size() && !byRays; ++ci) {
    T_ContourPart* cr = c.Parts[ci].get();
    const TGIS_Extent* boxes = ringBoxes.data();
    const TGIS_Extent cb = boxes[ci];
    for (size_t pi = 0; pi < ci; ++pi) {
      if (!boxesMeet(boxes[pi], cb)) continue;
      T_ContourPart* pr = c.Parts[pi].get();
      if (++compares > compareLimit && restarts > 0) cannotBeFixed();
      uint64_t key = 0;
      if (remember) {
        const uint64_t pk = contentByPlace[pi] != NO_CONTENT ? contentByPlace[pi] : contentAtPlace(pi);
        const uint64_t ck = contentByPlace[ci] != NO_CONTENT ? contentByPlace[ci] : contentAtPlace(ci);
        key = pk << 32 | ck;
      }
      if (remember) {
        if (const uint32_t* verdict = judged.find(key)) {
          if (*verdict == NEST_INSIDE) cr->Parent = pr;
          if (*verdict < NEST_CUT) continue;
          // The cut this pair had (below), from its kept pieces.
          const KeptVerdicts::Cut& k = verdicts->Cuts[*verdict - NEST_CUT];
          if (++restarts > NestRestartLimit) cannotBeFixed();
          const int32_t source = cr->SourceIndex;
          c.Parts.erase(c.Parts.begin() + static_cast<std::ptrdiff_t>(ci));
          for (size_t q = k.Outside; q < k.Outside + k.OutsideCount; ++q)
            verdicts->append(c, q, false)->SourceIndex = source;
          for (size_t q = k.Inside; q < k.Inside + k.InsideCount; ++q)
            verdicts->append(c, q, true)->SourceIndex = source;
          goto restart;
        }
      }
      if (quick && cr->Count >= 3 && pr->Count >= 3 && std::fabs(cr->Area) > 2 * Tolerance) {
        // Rounding of the overlay's coordinates stays well within the margin.
        const double scale = std::max({std::fabs(pr->Extent.XMin), std::fabs(pr->Extent.XMax),
                                       std::fabs(pr->Extent.YMin), std::fabs(pr->Extent.YMax),
                                       std::fabs(cr->Extent.XMin), std::fabs(cr->Extent.XMax),
                                       std::fabs(cr->Extent.YMin), std::fabs(cr->Extent.YMax)});
        const double m = margin + 1e-9 * scale;
        // Both rings' edges listed first: listing one may move the other's.
        const size_t peAt = edgesAt(pr), ceAt = edgesAt(cr);
        const std::span<const NestEdge> pe(edgePool.data() + peAt, static_cast<size_t>(pr->Count));
        const std::span<const NestEdge> ce(edgePool.data() + ceAt, static_cast<size_t>(cr->Count));
        if (std::isfinite(m) && !ringsNear(pe, ce, m, activeA, activeB, touches) && onlyTouch(touches)) {
          const T_Vertex* cv = freeVertex(*cr, touches, false);
          const T_Vertex* pv = freeVertex(*pr, touches, true);
          if (cv && pv) {
            if (inRing(cv->Pos, pe)) {
              cr->Parent = pr;  // later, smaller rings overwrite: smallest wins
              if (remember) judged.set(key, NEST_INSIDE);
              continue;
            }
            // The larger ring inside the smaller (by area, on rings of
            // equal area) goes through the overlay, as before.
            if (!inRing(pv->Pos, ce)) {
              if (remember) judged.set(key, NEST_APART);
              continue;
            }
          }
        }
      }
      // A copy of one ring as a contour of its own, in a contour kept for
      // every pair (the overlay nodes its operands).
      auto one = [&](std::unique_ptr<T_Contour>& k, const T_ContourPart& r) {
        if (k)
          k->Clear();
        else
          k = std::make_unique<T_Contour>();
        k->IsPolygon = true;
        k->Tolerance = c.Tolerance;
        k->BoundaryTolerance = c.BoundaryTolerance;
        T_ContourPart* q = k->AppendCopy(r, r.Area > 0);
        k->Extent = q->Extent;
        return k.get();
      };
      auto verdict = [&](uint32_t v) {
        if (remember) judged.set(key, v);
      };
      T_Contour* kp = one(pairP, *pr);
      T_Contour* kc = one(pairC, *cr);
      const double cArea = std::fabs(kc->Parts[0]->Area);
      auto inter = t.combineCPolygons(kp, kc, gisTopologyCombineTypeIntersection);
      if (!inter) {
        verdict(NEST_APART);
        continue;
      }
      double ia = 0;
      for (auto& q : inter->Parts) ia += q->Area;
      if (inter->Parts.size() == 1 && std::fabs(std::fabs(ia) - cArea) < c.BoundaryTolerance + 1e-12 * cArea) {
        cr->Parent = pr;  // later, smaller rings overwrite: smallest wins
        verdict(NEST_INSIDE);
        continue;
      }
      if (std::fabs(ia) <= c.BoundaryTolerance) {
        verdict(NEST_APART);
        continue;
      }
      // Partial overlap: c becomes its pieces outside p, and the overlap
      // becomes holes of p.
      if (++restarts > NestRestartLimit) cannotBeFixed();
      kp = one(pairP, *pr);
      kc = one(pairC, *cr);
      auto outside = t.combineCPolygons(kc, kp, gisTopologyCombineTypeDifference);
      const int32_t source = cr->SourceIndex;
      c.Parts.erase(c.Parts.begin() + static_cast<std::ptrdiff_t>(ci));
      if (outside)
        for (auto& q : outside->Parts) c.AppendCopy(*q, false)->SourceIndex = source;
      for (auto& q : inter->Parts) c.AppendCopy(*q, true)->SourceIndex = source;
      if (remember) verdicts->keepCut(key, outside.get(), *inter);
      goto restart;
    }
  }
  // A ring's parent comes before it (each pair holds the larger ring
  // first): its depth is one more than its parent's, known by then.
  std::vector<std::pair<const T_ContourPart*, int32_t>>& places = scratch.Places;
  std::vector<int32_t>& depths = scratch.Depths;
  places.clear();
  for (size_t k = 0; k < c.Parts.size(); ++k) places.push_back({c.Parts[k].get(), static_cast<int32_t>(k)});
  std::sort(places.begin(), places.end());
  depths.assign(c.Parts.size(), 0);
  for (size_t k = 0; k < c.Parts.size(); ++k) {
    const T_ContourPart* q = c.Parts[k]->Parent;
    if (!q) continue;
    const auto at = std::lower_bound(places.begin(), places.end(), std::make_pair(q, int32_t{-1}));
    if (at != places.end() && at->first == q && static_cast<size_t>(at->second) < k) {
      depths[k] = depths[static_cast<size_t>(at->second)] + 1;
    } else {
      int32_t depth = 0;
      for (; q && depth <= c.Count(); q = q->Parent) ++depth;
      depths[k] = depth;
    }
  }
  for (size_t k = 0; k < c.Parts.size(); ++k) {
    T_ContourPart& p = *c.Parts[k];
    const bool wantClockwise = depths[k] % 2 == 0;
    if ((p.Area > 0) == wantClockwise) p.Reverse();
  }
  c.RecomputeExtent();
}

// ============================================================ self-crossings

bool SegmentCrossing(const TGIS_Point& a0, const TGIS_Point& a1, const TGIS_Point& b0,
                       const TGIS_Point& b1, TGIS_Point& x) {
  const TGIS_Point ea{a1.X - a0.X, a1.Y - a0.Y};
  const TGIS_Point db{b1.X - b0.X, b1.Y - b0.Y};
  const double den = ea.X * db.Y - ea.Y * db.X;
  if (den == 0) return false;
  const double ua = ((a0.Y - b0.Y) * db.X - (a0.X - b0.X) * db.Y) / den;
  if (!(ua >= 0 && ua <= 1)) return false;
  const double ub = ((a0.Y - b0.Y) * ea.X - (a0.X - b0.X) * ea.Y) / den;
  if (!(ub >= 0 && ub <= 1)) return false;
  x = {a0.X + ua * ea.X, a0.Y + ua * ea.Y};
  return true;
}

namespace {

// Node vertex on edge v -> v.Next at x: an end when x is exactly there,
// else a new vertex inserted after v.
T_Vertex* nodeOn(T_Contour& c, T_ContourPart& part, T_Vertex* v, const TGIS_Point& x) {
  if (GisIsSamePoint(v->Pos, x)) return v;
  if (GisIsSamePoint(v->Next->Pos, x)) return v->Next;
  T_Vertex* n = c.NewVertex(x, x);
  n->Owner = v->Owner;
  n->Next = v->Next;
  n->Prev = v;
  v->Next->Prev = n;
  v->Next = n;
  ++part.Count;
  part.SuffixBoxes.clear();
  return n;
}

// The cutting's working lists, kept by the thread from one cut to the next
// (a ring crossed many times is searched and cut many times).
struct SplitScratch {
  bool Busy = false;
  std::vector<T_Vertex*> Vertices, Loop;
  std::vector<const T_ContourPart*> Touched;
  std::vector<TGIS_Extent> Boxes;
  template <class V> static void reset(V& v) { resetKept(v); }
  void release() {
    Busy = false;
    reset(Vertices);
    reset(Loop);
    reset(Touched);
    reset(Boxes);
  }
};

thread_local SplitScratch threadSplitScratch;

// A part's vertices in ring order, into a list that keeps its room.
void listVertices(const T_ContourPart& part, std::vector<T_Vertex*>& out) {
  out.clear();
  for (T_Vertex* v : part.walk()) out.push_back(v);
}

// The box of the vertices k .. last (and the first for a ring), grown by
// the margin, for each k of the part's vertices listed in vs.
void suffixBoxes(const std::vector<T_Vertex*>& vs, double margin, bool ring, std::vector<TGIS_Extent>& out) {
  out.resize(vs.size());
  if (vs.empty()) return;
  TGIS_Extent e = ring ? pointBox(vs[0]->Pos) : pointBox(vs.back()->Pos);
  for (size_t k = vs.size(); k-- > 0;) {
    grow(e, vs[k]->Pos);
    out[k] = inflate(e, margin);
  }
}

// The boxes are made afresh for each search (a part searched again was cut
// in between), in the thread's room: a ring cut many times keeps no list of
// boxes for each of its pieces.
bool FindSelfCrossing(T_Contour& c, T_ContourPart& part, std::vector<T_Vertex*>& vs,
                      std::vector<TGIS_Extent>& boxes) {
  if (part.Count <= 3) return false;
  const bool ring = c.IsPolygon;
  listVertices(part, vs);
  suffixBoxes(vs, c.Tolerance, ring, boxes);
  const size_t n = vs.size();
  const size_t edges = ring ? n : n - 1;
  for (size_t r = 0; r < edges; ++r) {
    T_Vertex* a = vs[r];
    const TGIS_Point& a0 = a->Pos;
    const TGIS_Point& a1 = a->Next->Pos;
    const TGIS_Extent rb{std::min(a0.X, a1.X), std::min(a0.Y, a1.Y), std::max(a0.X, a1.X),
                         std::max(a0.Y, a1.Y)};
    for (size_t s = r + 2; s < edges; ++s) {
      const TGIS_Extent& sb = boxes[s];
      if (sb.XMax < rb.XMin || sb.XMin > rb.XMax || sb.YMax < rb.YMin || sb.YMin > rb.YMax) break;
      T_Vertex* b = vs[s];
      if (GisIsSamePoint(b->Next->Pos, a0)) continue;
      TGIS_Point x;
      if (!SegmentCrossing(a0, a1, b->Pos, b->Next->Pos, x)) continue;
      // Shared consecutive vertex: not a crossing.
      if (s == r + 1) continue;
      T_Vertex* na = nodeOn(c, part, a, x);
      T_Vertex* nb = nodeOn(c, part, b, x);
      if (na == nb) continue;
      na->Crossing = nb->Crossing = true;
      na->Partner = nb;
      nb->Partner = na;
      return true;
    }
  }
  return false;
}

// Cuts the loop from the first vertex with a partner up to that partner off
// into a new part.
std::unique_ptr<T_ContourPart> ExtractLoop(T_Contour& c, T_ContourPart& part, std::vector<T_Vertex*>& vs,
                                           std::vector<T_Vertex*>& loop) {
  c.WasSplit = true;
  listVertices(part, vs);
  size_t i = 0;
  while (i < vs.size() && !vs[i]->Partner) ++i;
  if (i == vs.size()) return nullptr;
  T_Vertex* v = vs[i];
  T_Vertex* w = v->Partner;
  auto np = std::make_unique<T_ContourPart>();
  T_Vertex* before = v->Prev;
  loop.clear();
  for (T_Vertex* k = v; k != w; k = k->Next) loop.push_back(k);
  v->Partner = w->Partner = nullptr;
  v->Crossing = w->Crossing = false;
  const bool ring = c.IsPolygon;
  // Close the old ring around the cut.
  if (ring || before != v) {
    before->Next = w;
    w->Prev = before;
  } else {
    w->Prev = w;
  }
  bool firstMoved = false;
  for (T_Vertex* k : loop) firstMoved |= k == part.First;
  if (firstMoved) part.First = w;
  part.Count -= static_cast<int32_t>(loop.size());
  np->First = loop.front();
  np->Count = static_cast<int32_t>(loop.size());
  for (size_t k = 0; k + 1 < loop.size(); ++k) {
    loop[k]->Next = loop[k + 1];
    loop[k + 1]->Prev = loop[k];
  }
  if (ring) {
    loop.back()->Next = loop.front();
    loop.front()->Prev = loop.back();
  } else {
    T_Vertex* end = c.CopyVertex(w);
    loop.back()->Next = end;
    end->Prev = loop.back();
    end->Next = end;
    loop.front()->Prev = loop.front();
    ++np->Count;
  }
  np->RecomputeArea();
  np->RecomputeExtent();
  np->SourceIndex = part.SourceIndex;
  part.RecomputeArea();
  part.RecomputeExtent();
  part.SuffixBoxes.clear();
  return np;
}

}  // namespace

bool TGIS_Topology::SplitSelfCrossings(T_Contour& c) {
  bool cut = false;
  const int64_t limit = T_SPLIT_LOOP_LIMIT_FACTOR * (c.VertexTotal() + 16);
  int64_t steps = 0;
  GisKeptScratch<SplitScratch> kept(threadSplitScratch);
  SplitScratch& scratch = *kept;
  std::vector<const T_ContourPart*>& touched = scratch.Touched;
  for (size_t i = 0; i < c.Parts.size(); ++i) {
    while (c.Parts[i]->Count > 3 && FindSelfCrossing(c, *c.Parts[i], scratch.Vertices, scratch.Boxes)) {
      if (++steps > limit) cannotBeFixed();
      auto np = ExtractLoop(c, *c.Parts[i], scratch.Vertices, scratch.Loop);
      if (!np) break;
      cut = true;
      touched.push_back(c.Parts[i].get());
      touched.push_back(np.get());
      c.AppendPart(std::move(np));
    }
  }
  if (!cut) return false;
  // A ring that touches itself along a stretch (a slit running there and
  // back) leaves loops of no area: rings of fewer than three vertices, or
  // of no area, cut off or left over by a cut, bound nothing.
  if (c.IsPolygon) {
    auto degenerate = [&](const std::unique_ptr<T_ContourPart>& p) {
      if (std::find(touched.begin(), touched.end(), p.get()) == touched.end()) return false;
      return p->Count < 3 || std::fabs(p->Area) <= c.Tolerance;
    };
    c.Parts.erase(std::remove_if(c.Parts.begin(), c.Parts.end(), degenerate), c.Parts.end());
    c.CurrentPart = nullptr;
    c.CurrentIndex = 0;
    c.SelectPart(0);
    c.InvalidateIndex();
  }
  c.RecomputeExtent();
  return cut;
}

// ============================================================ helpers

void TGIS_Topology::addShape(TGIS_Shape* target, const TGIS_Shape* source, bool reversed) {
  if (!target || !source || target->getShapeType() == gisShapeTypePoint) return;
  if (source->GetNumPoints() == 0) return;
  target->Lock(gisLockProjection);
  for (int32_t p = 0; p < source->GetNumParts(); ++p) {
    target->AddPart();
    const int32_t n = source->GetPartSize(p);
    for (int32_t i = 0; i < n; ++i) target->AddPoint(source->GetPoint(p, reversed ? n - 1 - i : i));
  }
  target->Unlock();
}

std::unique_ptr<TGIS_Shape> TGIS_Topology::makeDPoly(const TGIS_Shape* shape) const {
  const double t = Tolerance;
  TGIS_Point p0 = shape->GetPoint(0, 0);
  TGIS_Point p1 = shape->GetNumPoints() > 1 ? shape->GetPoint(0, 1) : p0;
  if (dist(p0, p1) <= 1.5 * t) {
    const TGIS_Point x = p0;
    p0 = {x.X - 0.75 * t, x.Y - 0.75 * t};
    p1 = {x.X - 1.5 * t, x.Y};
  }
  auto r = GisCreateShape(gisShapeTypePolygon, nullptr, {}, false, -1, nullptr);
  r->AddPart();
  for (const TGIS_Point& q : {p0, p1, TGIS_Point{p1.X + 1.5 * t, p1.Y}, TGIS_Point{p0.X + 1.5 * t, p0.Y}})
    static_cast<TGIS_ShapePolygon*>(r.get())->AddPointUnconditional(q);
  return r;
}

std::unique_ptr<TGIS_Shape> TGIS_Topology::makeDArc(const TGIS_Shape* shape) const {
  const double t = Tolerance;
  const TGIS_Point p0 = shape->GetPoint(0, 0);
  auto r = GisCreateShape(gisShapeTypeArc, nullptr, {}, false, -1, nullptr);
  r->AddPart();
  r->AddPoint(p0);
  r->AddPoint({p0.X + 1.5 * t, p0.Y + 1.5 * t});
  return r;
}
