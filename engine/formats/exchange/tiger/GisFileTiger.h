// Census TIGER/Line record files read from streams: the complete chains
// (".rt1"), their shape points (".rt2"), the place names (".rtc") and the
// ZIP+4 add-ons (".rtz"), joined into one arc per chain. The places are a
// hash map by place code (a few per county); the add-ons and the chains,
// one per chain, are sorted lists of chain ids searched by halving.
//
// Fields are fixed columns (positions from 1). A number or flag that is no
// integer, a coordinate that is no number, shape points of a chain that
// has no RT1 record or before its first RT2 record, and an unsupported
// version raise GIS_RS_ERR_TXTFILESTRUCT with the file being read and the
// records read from it so far. Records are fixed-length (RT1 228
// characters, RT2 208, RTZ 26, RTC 112 or 122 by layout): one shorter was
// cut short and raises GIS_RS_ERR_FILEBADFORMAT naming its file.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/GisStreams.h"
#include "engine/core/GisTypes.h"

// The layout code of a set from the version text of its first RT1 record
// (characters 2-5): 0 to 5, or -1 when the version is not supported.
int32_t GisTigerVersionCode(std::string_view version);

struct TGIS_TigerField {
  std::string Name;
  char Type;  // 'S' text, 'N' integer, 'B' flag
  int32_t Width;
};

// The layer's fields for a layout code.
std::vector<TGIS_TigerField> GisTigerFields(int32_t versionCode);

// The four record files of a set, as streams with their paths (for
// messages).
struct TGIS_TigerFiles {
  TStream* rt1 = nullptr;
  TStream* rt2 = nullptr;
  TStream* rtc = nullptr;
  TStream* rtz = nullptr;
  std::string path1, path2, pathC, pathZ;
};

// A list that never moves what it holds while it grows, and takes no
// memory while empty: its chunks hold 16, 32, ... up to 4096 elements,
// then 4096 each, so a set of a few chains costs a few small blocks and a
// set of a million chains little more than its elements.
template <class T>
class TGIS_TigerChunks {
public:
  TGIS_TigerChunks() = default;
  TGIS_TigerChunks(TGIS_TigerChunks&&) noexcept = default;
  TGIS_TigerChunks& operator=(TGIS_TigerChunks&&) noexcept = default;
  TGIS_TigerChunks(const TGIS_TigerChunks& o) { *this = o; }
  TGIS_TigerChunks& operator=(const TGIS_TigerChunks& o) {
    if (this == &o) return *this;
    clear();
    for (size_t i = 0; i < o.size(); ++i) push_back(o[i]);
    return *this;
  }

  size_t size() const { return size_; }
  T& operator[](size_t i) {
    const Where w = where(i);
    return chunks_[w.Chunk][w.At];
  }
  const T& operator[](size_t i) const {
    const Where w = where(i);
    return chunks_[w.Chunk][w.At];
  }
  void push_back(const T& v) {
    if (size_ == capacity_) grow();
    (*this)[size_++] = v;
  }
  // Grows to n elements, the new ones value-initialised (never shrinks).
  void resize(size_t n) {
    while (capacity_ < n) grow();
    for (; size_ < n; ++size_) (*this)[size_] = T();
  }
  // Empties the list and gives its memory back.
  void clear() {
    std::vector<std::unique_ptr<T[]>>().swap(chunks_);
    size_ = capacity_ = 0;
  }

private:
  static constexpr size_t kFirst = 16, kLast = 4096;
  // Chunks that double (16 to 4096 elements) and the elements they hold.
  static constexpr size_t kDoubling = std::bit_width(kLast / kFirst);
  static constexpr size_t kDoublingHold = kFirst * ((size_t(1) << kDoubling) - 1);
  struct Where {
    size_t Chunk, At;
  };
  static Where where(size_t i) {
    if (i < kDoublingHold) {
      const size_t c = size_t(std::bit_width(i / kFirst + 1)) - 1;
      return {c, i - kFirst * ((size_t(1) << c) - 1)};
    }
    i -= kDoublingHold;
    return {kDoubling + i / kLast, i % kLast};
  }
  void grow() {
    const size_t c = chunks_.size();
    const size_t n = c < kDoubling ? kFirst << c : kLast;
    chunks_.push_back(std::make_unique<T[]>(n));
    capacity_ += n;
  }

  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t size_ = 0, capacity_ = 0;
};

// The chains of a set in RT1 order, packed: a million chains cost little
// more than their texts and points. The 42 values of a chain (in the order
// of the layer's fields; flags as "0"/"1") lie one after the other in a
// block of text, behind their 42 lengths (found by block and offset, so a
// block may move while it grows); its points are its from and to points
// and the shape points of its last run of RT2 records, in chunked arrays
// that never move what they hold while they grow.
class TGIS_TigerSet {
public:
  static constexpr size_t kValues = 42;
  int32_t VersionCode = -1;

  size_t Count() const { return texts_.size(); }
  // Value i of a chain ("" past the last).
  std::string_view Value(size_t chain, size_t i) const;
  // The chain's points: from point, shape points, to point (none after
  // DropPoints; only the end points when an arc maker took the shape
  // points).
  size_t PointCount(size_t chain) const {
    return chain < ends_.size() ? (chain < runs_.size() ? size_t(runs_[chain].Count) : 0) + 2 : 0;
  }
  TGIS_Point Point(size_t chain, size_t k) const;
  // Drops the points (the layer's arcs hold them), keeping the values.
  void DropPoints();

  // Reading: a chain with its values (at most kValues, each of at most 255
  // characters) and end points.
  void AddChain(std::span<const std::string> values, const TGIS_Point& from, const TGIS_Point& to);
  // A new run of shape points for a chain, replacing any earlier run; then
  // its points in order.
  void StartRun(size_t chain);
  void AddShapePoint(size_t chain, const TGIS_Point& p);

private:
  struct Ends {
    TGIS_Point From, To;
  };
  struct Run {
    uint64_t Start = 0;  // first shape point of the chain's last run
    uint64_t Count = 0;
  };
  static constexpr size_t kBlock = size_t(1) << 20;
  // Per chain: where its lengths and values lie (block << 32 | offset).
  TGIS_TigerChunks<uint64_t> texts_;
  TGIS_TigerChunks<Ends> ends_;
  std::vector<std::string> blocks_;
  // Per chain with shape points (up to the last such chain).
  TGIS_TigerChunks<Run> runs_;
  TGIS_TigerChunks<TGIS_Point> shapePoints_;
};

// What a reading may hand its arcs to as it goes, instead of keeping their
// shape points in the set: each chain as its RT1 record is read, then the
// runs of shape points in the order of the RT2 records (a run of a chain
// begins, its points follow, it ends before the next run begins and at the
// end of the file). A later run of a chain replaces its earlier one.
class TGIS_TigerArcs {
public:
  virtual ~TGIS_TigerArcs() = default;
  virtual void Chain(size_t chain, const TGIS_Point& from, const TGIS_Point& to) = 0;
  virtual void BeginRun(size_t chain, const TGIS_Point& from) = 0;
  virtual void ShapePoint(const TGIS_Point& p) = 0;
  virtual void EndRun(const TGIS_Point& to) = 0;
};

// Reads and joins a set: the chains in RT1 order and the layout code.
TGIS_TigerSet GisReadTiger(const TGIS_TigerFiles& files, TGIS_TigerArcs* arcs = nullptr);
