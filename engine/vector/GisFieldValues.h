// The attribute values a vector layer keeps in memory: for each uid that
// has any, one row; for each field (by its index in the layer's field
// list), one column of slots. A slot is a type byte and eight bytes of
// payload (the number, a text of up to eight bytes itself, or where a
// longer text lies in the store's own text blocks), so a row of a few
// fields costs a few dozen bytes and no allocation of its own.
//
// A slot never written reads as Empty (the field keeps its stored value);
// every other variant kind, Null included, reads back exactly as written.
//
// Rows are found by uid: uids that arrive in ascending order (every import
// and every new feature) are appended to a sorted list; the rare uid that
// comes out of order waits in a small map until the two are merged. A
// row whose uid is erased is reused by the next new uid. While the uids
// are consecutive from the first row on (a file read in its order), a
// uid's row is its distance from the first and no list is kept.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/GisVariant.h"

// ------------------------------------------------------------ store memory
// A vector layer may hold millions of shapes, each a few small blocks (the
// object, its header, its points) and a few slots in long arrays. The small
// blocks are cut from large runs of pages, the long arrays get pages of
// their own; both are offered to the kernel's transparent huge pages, so
// that filling a store costs few page faults. Every call is safe from any
// thread. Sanitizer builds take every block from the general heap, where
// the sanitizer watches it.
//
// Small blocks: one of up to GIS_STORE_BLOCK_LARGEST bytes (larger ones come
// from the general heap). A block given back serves the next one of its size;
// runs whose every block is given back go back to the system, beyond a
// reserve of a few megabytes kept for the next store.
constexpr size_t GIS_STORE_BLOCK_LARGEST = 4096;
void* GisStoreBlockGet(size_t bytes);
// Gives back a block with the size it was asked with (nil: nothing).
void GisStoreBlockPut(void* block, size_t bytes) noexcept;

// Gives back to the system the runs none of whose blocks is in use and the
// pages of free text pieces, beyond the reserve (a walk of the free blocks:
// a layer calls it once it has dropped its store; when no block at all is in
// use runs go back by themselves, as does a run of pieces wholly free).
void GisStoreTrim() noexcept;

// Pieces of GIS_STORE_PIECE bytes (the blocks of attribute texts), cut from
// the same runs as the small blocks: a large store fills them on pages made
// ready ahead, not page by page on the general heap. A piece given back
// serves the next one; beyond a reserve of a few megabytes its memory goes
// back to the system (a closed layer's texts are not kept resident).
constexpr size_t GIS_STORE_PIECE = size_t(64) << 10;
void* GisStorePieceGet();
void GisStorePiecePut(void* piece) noexcept;

// Long arrays: from GIS_STORE_ARRAY_PAGES bytes on (a huge page), an array
// has pages of its own, given back to the system when it is freed; smaller
// ones come from the general heap. TGIS_StoreVectorRoom grows a vector so
// that it passes from the heap to whole huge pages early.
constexpr size_t GIS_STORE_ARRAY_PAGES = size_t(2) << 20;
void* GisStoreArrayGet(size_t bytes);
void GisStoreArrayPut(void* array, size_t bytes) noexcept;

// The allocator of the store's long arrays.
template <class T>
struct TGIS_StoreAllocator {
  using value_type = T;
  TGIS_StoreAllocator() noexcept = default;
  template <class U>
  TGIS_StoreAllocator(const TGIS_StoreAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(GisStoreArrayGet(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { GisStoreArrayPut(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const TGIS_StoreAllocator<U>&) const noexcept {
    return true;
  }
};
template <class T>
using TGIS_StoreVector = std::vector<T, TGIS_StoreAllocator<T>>;

// Room in v for one more element: a full vector doubles, and from a quarter
// of a huge page on grows to whole huge pages (so that it does not copy and
// fault its way through every size on the heap).
template <class V>
void TGIS_StoreVectorRoom(V& v) {
  if (v.size() < v.capacity()) return;
  constexpr size_t item = sizeof(typename V::value_type);
  size_t bytes = std::max<size_t>(16, 2 * v.capacity()) * item;
  if (bytes >= GIS_STORE_ARRAY_PAGES / 4)
    bytes = (bytes + GIS_STORE_ARRAY_PAGES - 1) / GIS_STORE_ARRAY_PAGES * GIS_STORE_ARRAY_PAGES;
  v.reserve(bytes / item);
}

class TGIS_FieldValues {
public:
  // The value of field index for uid: Empty when none was written.
  TGIS_Variant Get(int32_t uid, int32_t index) const;
  // Whether no value was ever written (or every one was cleared): Get then
  // gives Empty for every uid and field, and need not be asked.
  bool Empty() const { return columns_.empty() || (run_ == 0 && sorted_.empty() && late_.empty()); }
  // Writes the value of field index for uid (an Empty value included: the
  // slot then reads as never written).
  void Set(int32_t uid, int32_t index, const TGIS_Variant& value);
  // Forgets every value of uid.
  void Erase(int32_t uid);
  void Clear();
  void Swap(TGIS_FieldValues& other) noexcept;

private:
  static constexpr uint32_t NO_ROW = UINT32_MAX;

  // A column's slots in segments of SEGMENT rows, each segment two store
  // blocks (types, payloads), so that a column grows without moving what
  // it holds and touches no more memory than its rows need. The first
  // segment starts with FIRST_SLOTS slots and doubles up to SEGMENT (moving
  // its few rows), so that a small layer's column takes a few hundred
  // bytes, not a whole segment's 4.5 KB.
  class Column {
  public:
    static constexpr size_t SEGMENT = 512;
    static constexpr size_t FIRST_SLOTS = 16;
    Column() = default;
    Column(Column&& other) noexcept;
    Column& operator=(Column&& other) noexcept;
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;
    ~Column() { release(); }
    // Rows with a slot; the rows past them read as Empty.
    size_t rows() const { return rows_; }
    // TGIS_VariantType of a row below rows()
    uint8_t& type(size_t row) { return types_[row / SEGMENT][row % SEGMENT]; }
    uint8_t type(size_t row) const { return types_[row / SEGMENT][row % SEGMENT]; }
    // the value's bits of a row below rows()
    uint64_t& payload(size_t row) { return payloads_[row / SEGMENT][row % SEGMENT]; }
    uint64_t payload(size_t row) const { return payloads_[row / SEGMENT][row % SEGMENT]; }
    // Slots for the rows below n (new ones Empty).
    void extend(size_t n);

  private:
    void release() noexcept;
    // The slots of segment i (the first may have fewer than SEGMENT).
    size_t segmentSlots(size_t i) const { return i == 0 ? firstSlots_ : SEGMENT; }
    std::vector<uint8_t*> types_;
    std::vector<uint64_t*> payloads_;
    size_t rows_ = 0;
    size_t firstSlots_ = 0;
  };

  uint32_t findRow(int32_t uid) const;
  uint32_t rowFor(int32_t uid);
  void mergeLate();
  // The consecutive rows written out as entries of the sorted list, before
  // a uid that breaks their run.
  void spreadRun();

  // Texts: the length (7 bits a byte, low first) then the bytes, in blocks
  // of BLOCK_SIZE (a longer text gets a block of its own); the payload is
  // block << 32 | offset.
  static constexpr size_t BLOCK_SIZE = GIS_STORE_PIECE;
  // The first block of a store's texts (a heap block): its later ones are
  // pieces.
  static constexpr size_t FIRST_BLOCK_SIZE = 2048;
  // A block of texts: a store piece, or a long text's own heap block.
  struct TextBlockFree {
    bool piece = false;
    void operator()(char* block) const noexcept {
      if (piece) GisStorePiecePut(block);
      else delete[] block;
    }
  };
  using TextBlock = std::unique_ptr<char[], TextBlockFree>;
  uint64_t putText(std::string_view text);
  std::string_view text(uint64_t payload) const;
  void dropText(uint64_t payload);
  void compactTexts();

  std::vector<Column> columns_;
  // Rows 0 .. run_ - 1 hold uids runFirst_ .. runFirst_ + run_ - 1; while
  // run_ is above 0 they are every row (sorted_, late_, freeRows_ empty).
  int32_t runFirst_ = 0;
  uint32_t run_ = 0;
  // (uid, row) ascending by uid; a row of NO_ROW marks an erased uid
  TGIS_StoreVector<std::pair<int32_t, uint32_t>> sorted_;
  size_t erasedInSorted_ = 0;
  std::map<int32_t, uint32_t> late_;
  std::vector<uint32_t> freeRows_;
  uint32_t rowCount_ = 0;
  mutable int32_t cachedUid_ = 0;
  mutable uint32_t cachedRow_ = NO_ROW;
  // where in sorted_ the last uid was found (a hint, checked before use)
  mutable size_t cachedPos_ = SIZE_MAX - 1;

  std::vector<TextBlock> blocks_;
  size_t current_ = SIZE_MAX;  // the block texts are appended to
  size_t used_ = 0;            // bytes used of the current block
  size_t currentSize_ = 0;     // and its size
  size_t liveText_ = 0, deadText_ = 0;
};
