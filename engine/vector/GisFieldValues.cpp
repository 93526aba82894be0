// The layer's attribute values in columns of slots; see the header.
#include "engine/vector/GisFieldValues.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// ============================================================ store memory

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHeapOnly = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kHeapOnly = true;
#else
constexpr bool kHeapOnly = false;
#endif
#else
constexpr bool kHeapOnly = false;
#endif

// size bytes of fresh pages at a multiple of align (a power of two), offered
// to the transparent huge pages: more than the size is mapped, and the
// unaligned ends are given back.
void* mapAligned(size_t size, size_t align) {
  const size_t over = size + align;
  void* m = mmap(nullptr, over, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t base = reinterpret_cast<uintptr_t>(m);
  const uintptr_t aligned = (base + align - 1) & ~uintptr_t(align - 1);
  if (aligned > base) munmap(m, aligned - base);
  if (aligned + size < base + over)
    munmap(reinterpret_cast<void*>(aligned + size), base + over - aligned - size);
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

// Writes into every page of the range, so that the kernel backs (and
// zeroes) it now rather than at the first write of its user.
void populate(void* p, size_t size) {
#ifdef MADV_POPULATE_WRITE
  if (madvise(p, size, MADV_POPULATE_WRITE) == 0) return;
#endif
  // Kernels without it: one write per small page (a huge page is backed
  // whole at its first).
  auto* c = static_cast<volatile char*>(p);
  for (size_t i = 0; i < size; i += 4096) c[i] = 0;
}

// Runs of fresh memory made ready ahead, on a thread of their own: a store
// that fills run after run (a large file read) finds the next one backed
// already, and the kernel's zeroing of its pages is off the thread that
// makes the shapes. One run waits at most.
class RunsAhead {
public:
  explicit RunsAhead(size_t run) : run_(run) {}

  // A run of fresh memory; with ahead, the next one is made ready meanwhile.
  void* take(bool ahead) {
    void* run = nullptr;
    if (ahead) {
      std::lock_guard<std::mutex> lock(mutex_);
      run = std::exchange(ready_, nullptr);
      if (!started_) {
        started_ = true;
        try {
          std::thread([this] { serve(); }).detach();
        } catch (const std::system_error&) {
          // No thread: every run is mapped when it is needed.
        }
      }
      wanted_ = true;
      wake_.notify_one();
    }
    return run ? run : mapAligned(run_, run_);
  }

private:
  [[noreturn]] void serve() {
    while (true) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return wanted_ && !ready_; });
        wanted_ = false;
      }
      void* run = nullptr;
      try {
        run = mapAligned(run_, run_);
      } catch (const std::bad_alloc&) {
        continue;
      }
      populate(run, run_);
      std::lock_guard<std::mutex> lock(mutex_);
      ready_ = run;
    }
  }

  const size_t run_;
  std::mutex mutex_;
  std::condition_variable wake_;
  void* ready_ = nullptr;
  bool wanted_ = false, started_ = false;
};

// Blocks are cut in steps of GRAIN bytes from runs of RUN bytes, each run
// aligned to its size so that the kernel can back it with one huge page. A
// block is aligned to GRAIN, which serves shapes, their byte buffers (read
// through memcpy) and the columns' 64-bit payloads.
//
// Memory given back goes back to the system beyond a small reserve (what
// a closed layer held is not kept for the rest of the program):
// - a run of blocks begins with a count of its blocks in use. When no block
//   of any run is in use, every run beyond the reserve is unmapped at once.
//   Otherwise trim() (a layer calls it when it drops its store) walks the
//   free lists once, takes out the blocks of runs whose count is none and
//   unmaps those runs beyond the reserve;
// - runs of pieces have a bit a piece, free or in use, and one held back
//   from the system: a run whose pieces are all free is unmapped, a free
//   piece in a run still in use has its pages dropped (the kernel backs it
//   again, zeroed, at its next use).
class BlockMemory {
public:
  static constexpr size_t GRAIN = 8;
  static constexpr size_t CLASSES = GIS_STORE_BLOCK_LARGEST / GRAIN + 1;
  static constexpr size_t RUN = size_t(2) << 20;
  // Empty runs of blocks kept for the next store, and backed free pieces.
  static constexpr size_t RESERVE_RUNS = 2;
  static constexpr size_t RESERVE_PIECES = 2 * RUN / GIS_STORE_PIECE;

  BlockMemory() { spare_.reserve(RESERVE_RUNS); }

  void* get(size_t bytes) {
    const size_t c = classOf(bytes);
    std::lock_guard<std::mutex> lock(mutex_);
    void* p;
    if (Free* f = free_[c]) {
      free_[c] = f->Next;
      p = f;
    } else {
      const size_t n = c * GRAIN;
      if (size_t(end_ - next_) < n) newRun();
      p = next_;
      next_ += n;
    }
    ++runOf(p)->Used;
    ++usedBlocks_;
    return p;
  }

  void put(void* block, size_t bytes) noexcept {
    const size_t c = classOf(bytes);
    std::lock_guard<std::mutex> lock(mutex_);
    Free* f = static_cast<Free*>(block);
    f->Next = free_[c];
    free_[c] = f;
    --runOf(block)->Used;
    if (--usedBlocks_ == 0 && blockRuns_.size() > RESERVE_RUNS) releaseAll();
  }

  // Drops the pages of free pieces in runs still in use, beyond the
  // reserve of pieces, and unmaps the runs of blocks none of whose blocks
  // is in use, beyond the reserve of runs.
  void trim() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [run, r] : pieceRuns_) {
      if (backedPieces_ <= RESERVE_PIECES) break;
      for (uint32_t backed = r.Free & ~r.Released; backed && backedPieces_ > RESERVE_PIECES; backed &= backed - 1) {
        const int i = std::countr_zero(backed);
        madvise(run + size_t(i) * GIS_STORE_PIECE, GIS_STORE_PIECE, MADV_DONTNEED);
        r.Released |= uint32_t(1) << i;
        --backedPieces_;
      }
    }
    if (blockRuns_.size() <= RESERVE_RUNS) return;
    if (usedBlocks_ == 0) releaseAll();
    else releaseEmptyRuns();
  }

  // Pieces come from runs of their own (a run holds a whole number of
  // them), taken as the blocks' runs are.
  void* getPiece() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pieceRoom_.empty()) {
      auto* run = static_cast<char*>(ahead_.take(++runs_ > 4));
      try {
        pieceRuns_.emplace(run, PieceRun{ALL_PIECES, 0});
        pieceRoom_.insert(run);
      } catch (...) {
        pieceRuns_.erase(run);
        munmap(run, RUN);
        throw;
      }
      backedPieces_ += PIECES;
    }
    char* run = *pieceRoom_.begin();
    PieceRun& r = pieceRuns_.find(run)->second;
    // A piece still backed first.
    const uint32_t backed = r.Free & ~r.Released;
    const int i = std::countr_zero(backed ? backed : r.Free);
    const uint32_t bit = uint32_t(1) << i;
    r.Free &= ~bit;
    if (r.Released & bit) r.Released &= ~bit;
    else --backedPieces_;
    if (!r.Free) pieceRoom_.erase(pieceRoom_.begin());
    return run + size_t(i) * GIS_STORE_PIECE;
  }

  void putPiece(void* piece) noexcept {
    auto* p = static_cast<char*>(piece);
    char* run = runBase(p);
    const uint32_t bit = uint32_t(1) << ((p - run) / std::ptrdiff_t(GIS_STORE_PIECE));
    std::lock_guard<std::mutex> lock(mutex_);
    auto at = pieceRuns_.find(run);
    if (at == pieceRuns_.end()) return;
    PieceRun& r = at->second;
    const bool hadRoom = r.Free != 0;
    r.Free |= bit;
    ++backedPieces_;
    if (r.Free == ALL_PIECES && backedPieces_ > RESERVE_PIECES) {
      backedPieces_ -= size_t(std::popcount(ALL_PIECES & ~r.Released));
      if (hadRoom) pieceRoom_.erase(run);
      pieceRuns_.erase(at);
      munmap(run, RUN);
      return;
    }
    if (!hadRoom) {
      try {
        pieceRoom_.insert(run);
      } catch (...) {
        // Without room in the set the piece stays unused until the run is
        // wholly free.
      }
    }
    // A free piece in a run still in use keeps its pages until the next
    // trim: dropping them here cost a system call for every text rewritten
    // while editing.
  }

private:
  struct Free {
    Free* Next;
  };
  // The head of every run of blocks: its blocks in use.
  struct Run {
    size_t Used;
  };
  static constexpr size_t HEAD = 64;
  static_assert(sizeof(Run) <= HEAD && HEAD % GRAIN == 0);
  static constexpr size_t PIECES = RUN / GIS_STORE_PIECE;
  static_assert(RUN % GIS_STORE_PIECE == 0 && PIECES <= 32);
  static constexpr uint32_t ALL_PIECES = PIECES == 32 ? ~uint32_t(0) : (uint32_t(1) << PIECES) - 1;
  // A run of pieces: a bit a piece, free, and free with its pages dropped.
  struct PieceRun {
    uint32_t Free;
    uint32_t Released;
  };

  static size_t classOf(size_t bytes) { return bytes == 0 ? 1 : (bytes + GRAIN - 1) / GRAIN; }
  static char* runBase(void* p) { return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(RUN - 1)); }
  static Run* runOf(void* p) { return reinterpret_cast<Run*>(runBase(p)); }
  void newRun() {
    char* run;
    if (!spare_.empty()) {
      run = spare_.back();
      spare_.pop_back();
    } else {
      blockRuns_.reserve(blockRuns_.size() + 1);
      run = static_cast<char*>(ahead_.take(++runs_ > 4));
      blockRuns_.push_back(run);
    }
    // The rest of the run in use serves blocks of its own size.
    if (end_ - next_ >= std::ptrdiff_t(GRAIN)) {
      const size_t c = size_t(end_ - next_) / GRAIN;
      Free* f = reinterpret_cast<Free*>(next_);
      f->Next = free_[c];
      free_[c] = f;
    }
    reinterpret_cast<Run*>(run)->Used = 0;
    next_ = run + HEAD;
    end_ = run + RUN;
  }

  // No block is in use: the free lists are emptied, the run in use is cut
  // again from its start, the reserve kept as spare runs and the others
  // unmapped.
  void releaseAll() noexcept {
    char* const busy = end_ ? end_ - RUN : nullptr;
    spare_.clear();
    size_t kept = 0;
    for (char* run : blockRuns_) {
      if (run == busy) {
        blockRuns_[kept++] = run;
      } else if (spare_.size() + 1 < RESERVE_RUNS) {
        spare_.push_back(run);  // within the room made at the start
        blockRuns_[kept++] = run;
      } else {
        munmap(run, RUN);
      }
    }
    blockRuns_.resize(kept);
    std::fill(std::begin(free_), std::end(free_), nullptr);
    if (busy) {
      reinterpret_cast<Run*>(busy)->Used = 0;
      next_ = busy + HEAD;
    }
  }

  // Blocks are in use: the free lists are walked once and the blocks of
  // runs none of whose blocks is in use taken out; those runs beyond the
  // reserve are unmapped.
  void releaseEmptyRuns() noexcept {
    char* const busy = end_ ? end_ - RUN : nullptr;
    // An empty run's count, while the lists are walked, says whether it is
    // kept (KEEP) or dropped (DROP); a kept run's is 0 again at the end.
    constexpr size_t KEEP = size_t(1) << 62, DROP = KEEP + 1;
    std::vector<Run*> keep, drop;
    try {
      keep.reserve(blockRuns_.size());
      drop.reserve(blockRuns_.size());
    } catch (...) {
      return;
    }
    for (size_t c = 0; c < CLASSES; ++c) {
      Free** link = &free_[c];
      while (Free* f = *link) {
        Run* r = runOf(f);
        if (r->Used == 0 && reinterpret_cast<char*>(r) != busy) {
          if (keep.size() < RESERVE_RUNS) {
            r->Used = KEEP;
            keep.push_back(r);
          } else {
            r->Used = DROP;
            drop.push_back(r);
          }
        }
        if (r->Used == DROP) *link = f->Next;
        else link = &f->Next;
      }
    }
    for (Run* r : keep) r->Used = 0;
    if (drop.empty()) return;
    std::sort(drop.begin(), drop.end());
    std::erase_if(blockRuns_, [&](char* run) {
      return std::binary_search(drop.begin(), drop.end(), reinterpret_cast<Run*>(run));
    });
    for (Run* r : drop) munmap(r, RUN);
  }

  std::mutex mutex_;
  RunsAhead ahead_{RUN};
  size_t runs_ = 0;
  Free* free_[CLASSES] = {};
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t usedBlocks_ = 0;
  // every run of blocks, and the empty ones kept for the next store
  std::vector<char*> blockRuns_;
  std::vector<char*> spare_;
  std::map<char*, PieceRun> pieceRuns_;
  std::set<char*> pieceRoom_;
  size_t backedPieces_ = 0;
};

BlockMemory& blockMemory() {
  // Never destroyed: shapes held by static objects may outlive every other
  // static of the program.
  static BlockMemory* memory = new BlockMemory;
  return *memory;
}

}  // namespace

void* GisStoreBlockGet(size_t bytes) {
  if (kHeapOnly || bytes > GIS_STORE_BLOCK_LARGEST) return ::operator new(bytes);
  return blockMemory().get(bytes);
}

void GisStoreBlockPut(void* block, size_t bytes) noexcept {
  if (!block) return;
  if (kHeapOnly || bytes > GIS_STORE_BLOCK_LARGEST) return ::operator delete(block);
  blockMemory().put(block, bytes);
}

void* GisStorePieceGet() {
  if (kHeapOnly) return ::operator new(GIS_STORE_PIECE);
  return blockMemory().getPiece();
}

void GisStorePiecePut(void* piece) noexcept {
  if (!piece) return;
  if (kHeapOnly) return ::operator delete(piece);
  blockMemory().putPiece(piece);
}

void GisStoreTrim() noexcept {
  if (!kHeapOnly) blockMemory().trim();
}

namespace {

// The mapping of a long array: whole huge pages, aligned to one.
size_t arrayMapping(size_t bytes) {
  return (bytes + GIS_STORE_ARRAY_PAGES - 1) & ~(GIS_STORE_ARRAY_PAGES - 1);
}

}  // namespace

void* GisStoreArrayGet(size_t bytes) {
  if (kHeapOnly || bytes < GIS_STORE_ARRAY_PAGES) return ::operator new(bytes);
  return mapAligned(arrayMapping(bytes), GIS_STORE_ARRAY_PAGES);
}

void GisStoreArrayPut(void* array, size_t bytes) noexcept {
  if (!array) return;
  if (kHeapOnly || bytes < GIS_STORE_ARRAY_PAGES) return ::operator delete(array);
  munmap(array, arrayMapping(bytes));
}

// ============================================================ columns

TGIS_FieldValues::Column::Column(Column&& other) noexcept
    : types_(std::move(other.types_)), payloads_(std::move(other.payloads_)), rows_(other.rows_),
      firstSlots_(other.firstSlots_) {
  other.types_.clear();
  other.payloads_.clear();
  other.rows_ = 0;
  other.firstSlots_ = 0;
}

TGIS_FieldValues::Column& TGIS_FieldValues::Column::operator=(Column&& other) noexcept {
  if (this != &other) {
    release();
    types_.swap(other.types_);
    payloads_.swap(other.payloads_);
    rows_ = std::exchange(other.rows_, 0);
    firstSlots_ = std::exchange(other.firstSlots_, 0);
  }
  return *this;
}

void TGIS_FieldValues::Column::release() noexcept {
  for (size_t i = 0; i < types_.size(); ++i) {
    GisStoreBlockPut(types_[i], segmentSlots(i));
    GisStoreBlockPut(payloads_[i], segmentSlots(i) * sizeof(uint64_t));
  }
  types_.clear();
  payloads_.clear();
  rows_ = 0;
  firstSlots_ = 0;
}

namespace {

// A segment of slots, every one Empty; both blocks or none.
std::pair<uint8_t*, uint64_t*> newSegment(size_t slots) {
  auto* t = static_cast<uint8_t*>(GisStoreBlockGet(slots));
  uint64_t* p;
  try {
    p = static_cast<uint64_t*>(GisStoreBlockGet(slots * sizeof(uint64_t)));
  } catch (...) {
    GisStoreBlockPut(t, slots);
    throw;
  }
  std::memset(t, int(TGIS_VariantType::Empty), slots);
  std::memset(p, 0, slots * sizeof(uint64_t));
  return {t, p};
}

}  // namespace

void TGIS_FieldValues::Column::extend(size_t n) {
  // A segment is Empty whole when made, so rows within it need nothing.
  if (n > firstSlots_ && firstSlots_ < SEGMENT) {
    // The first segment: made or doubled (to a whole one when more rows
    // are wanted), its rows moved over.
    size_t want = std::max(FIRST_SLOTS, firstSlots_ * 2);
    while (want < n && want < SEGMENT) want *= 2;
    want = std::min(want, SEGMENT);
    types_.reserve(1);
    payloads_.reserve(1);
    const auto [t, p] = newSegment(want);
    if (!types_.empty()) {
      std::memcpy(t, types_[0], firstSlots_);
      std::memcpy(p, payloads_[0], firstSlots_ * sizeof(uint64_t));
      GisStoreBlockPut(types_[0], firstSlots_);
      GisStoreBlockPut(payloads_[0], firstSlots_ * sizeof(uint64_t));
      types_[0] = t;
      payloads_[0] = p;
    } else {
      types_.push_back(t);
      payloads_.push_back(p);
    }
    firstSlots_ = want;
  }
  while (!types_.empty() && firstSlots_ + (types_.size() - 1) * SEGMENT < n) {
    types_.reserve(types_.size() + 1);
    payloads_.reserve(payloads_.size() + 1);
    const auto [t, p] = newSegment(SEGMENT);
    types_.push_back(t);
    payloads_.push_back(p);
  }
  if (n > rows_) rows_ = n;
}

namespace {

constexpr uint8_t typeByte(TGIS_VariantType t) { return uint8_t(t); }
constexpr uint8_t EMPTY = typeByte(TGIS_VariantType::Empty);
constexpr uint8_t TEXT = typeByte(TGIS_VariantType::String);
// A text of up to 8 bytes lies in its slot's payload: its type byte is
// SHORT_TEXT with the length in the low bits.
constexpr uint8_t SHORT_TEXT = 0x80;
constexpr size_t SHORT_TEXT_MAX = sizeof(uint64_t);

// Garbage left by replaced and erased texts is collected when there is
// more of it than this and more than there are live texts.
constexpr size_t COMPACT_AT = size_t(1) << 20;

// The out-of-order uids are merged into the sorted list when they number
// at least this and a sixteenth of it.
constexpr size_t MERGE_AT = 256;

}  // namespace

// ============================================================ rows

uint32_t TGIS_FieldValues::findRow(int32_t uid) const {
  if (run_) {
    const int64_t at = int64_t(uid) - runFirst_;
    return at >= 0 && at < int64_t(run_) ? uint32_t(at) : NO_ROW;
  }
  if (cachedRow_ != NO_ROW && cachedUid_ == uid) return cachedRow_;
  uint32_t row = NO_ROW;
  // A walk in uid order asks for the entry after the last one found.
  const size_t next = cachedPos_ + 1;
  auto at = next < sorted_.size() && sorted_[next].first == uid
                ? sorted_.begin() + std::ptrdiff_t(next)
                : std::lower_bound(sorted_.begin(), sorted_.end(), uid,
                                   [](const auto& e, int32_t u) { return e.first < u; });
  if (at != sorted_.end() && at->first == uid) {
    row = at->second;
    cachedPos_ = size_t(at - sorted_.begin());
  } else if (!late_.empty()) {
    auto it = late_.find(uid);
    if (it != late_.end()) row = it->second;
  }
  if (row != NO_ROW) {
    cachedUid_ = uid;
    cachedRow_ = row;
  }
  return row;
}

void TGIS_FieldValues::spreadRun() {
  if (!run_) return;
  TGIS_StoreVector<std::pair<int32_t, uint32_t>> spread;
  spread.reserve(run_ + 1);
  for (uint32_t r = 0; r < run_; ++r) spread.emplace_back(int32_t(int64_t(runFirst_) + r), r);
  sorted_.swap(spread);
  cachedPos_ = sorted_.size() - 1;
  cachedRow_ = NO_ROW;
  run_ = 0;
}

uint32_t TGIS_FieldValues::rowFor(int32_t uid) {
  if (run_) {
    const int64_t at = int64_t(uid) - runFirst_;
    if (at >= 0 && at < int64_t(run_)) return uint32_t(at);
    // The next uid of the run.
    if (at == int64_t(run_) && run_ < NO_ROW - 1) {
      ++rowCount_;
      return run_++;
    }
    spreadRun();
  } else if (rowCount_ == 0 && sorted_.empty() && late_.empty() && freeRows_.empty()) {
    // The first row begins a run.
    runFirst_ = uid;
    run_ = rowCount_ = 1;
    return 0;
  }
  // A uid above every one held (each new feature) needs no search.
  const bool above = (sorted_.empty() || uid > sorted_.back().first) &&
                     (late_.empty() || uid > late_.rbegin()->first);
  uint32_t row = above ? NO_ROW : findRow(uid);
  if (row != NO_ROW) return row;
  if (!freeRows_.empty()) {
    row = freeRows_.back();
    freeRows_.pop_back();
  } else {
    if (rowCount_ == NO_ROW) throw std::length_error("too many attribute rows");
    row = rowCount_++;
  }
  if (sorted_.empty() || uid > sorted_.back().first) {
    TGIS_StoreVectorRoom(sorted_);
    sorted_.emplace_back(uid, row);
    cachedPos_ = sorted_.size() - 1;
  } else {
    auto at = std::lower_bound(sorted_.begin(), sorted_.end(), uid,
                               [](const auto& e, int32_t u) { return e.first < u; });
    if (at != sorted_.end() && at->first == uid) {
      // An erased uid written again.
      at->second = row;
      --erasedInSorted_;
    } else {
      late_.emplace(uid, row);
      if (late_.size() >= MERGE_AT && late_.size() * 16 >= sorted_.size()) mergeLate();
    }
  }
  cachedUid_ = uid;
  cachedRow_ = row;
  return row;
}

void TGIS_FieldValues::mergeLate() {
  TGIS_StoreVector<std::pair<int32_t, uint32_t>> merged;
  merged.reserve(sorted_.size() - erasedInSorted_ + late_.size());
  auto late = late_.begin();
  for (const auto& e : sorted_) {
    for (; late != late_.end() && late->first < e.first; ++late) merged.emplace_back(*late);
    if (e.second != NO_ROW) merged.push_back(e);
  }
  for (; late != late_.end(); ++late) merged.emplace_back(*late);
  sorted_.swap(merged);
  late_.clear();
  erasedInSorted_ = 0;
}

// ============================================================ values

TGIS_Variant TGIS_FieldValues::Get(int32_t uid, int32_t index) const {
  if (index < 0 || size_t(index) >= columns_.size()) return {};
  const uint32_t row = findRow(uid);
  if (row == NO_ROW) return {};
  const Column& c = columns_[size_t(index)];
  if (row >= c.rows()) return {};
  const uint64_t p = c.payload(row);
  switch (TGIS_VariantType(c.type(row))) {
    case TGIS_VariantType::Empty: return {};
    case TGIS_VariantType::Null: return TGIS_Variant::Null();
    case TGIS_VariantType::Boolean: return TGIS_Variant(p != 0);
    case TGIS_VariantType::Integer: return TGIS_Variant(int32_t(int64_t(p)));
    case TGIS_VariantType::Int64: return TGIS_Variant(int64_t(p));
    case TGIS_VariantType::Double: return TGIS_Variant(std::bit_cast<double>(p));
    case TGIS_VariantType::Currency: return TGIS_Variant::CurrencyScaled(int64_t(p));
    case TGIS_VariantType::Date: return TGIS_Variant::Date(std::bit_cast<double>(p));
    case TGIS_VariantType::String: return TGIS_Variant(text(p));
  }
  if (c.type(row) & SHORT_TEXT) {
    char chars[SHORT_TEXT_MAX];
    std::memcpy(chars, &p, SHORT_TEXT_MAX);
    return TGIS_Variant(std::string(chars, c.type(row) & ~SHORT_TEXT));
  }
  return {};
}

void TGIS_FieldValues::Set(int32_t uid, int32_t index, const TGIS_Variant& value) {
  if (index < 0) return;
  uint32_t row;
  if (value.IsEmpty()) {
    // Nothing to keep: a slot that exists is cleared.
    row = findRow(uid);
    if (row == NO_ROW) return;
  } else {
    row = rowFor(uid);
  }
  if (columns_.size() <= size_t(index)) columns_.resize(size_t(index) + 1);
  Column& c = columns_[size_t(index)];
  if (c.rows() <= row) {
    if (value.IsEmpty()) return;
    c.extend(size_t(row) + 1);
  }
  uint64_t p = 0;
  const TGIS_VariantType t = value.VarType();
  uint8_t type = typeByte(t);
  switch (t) {
    case TGIS_VariantType::Empty:
    case TGIS_VariantType::Null: break;
    case TGIS_VariantType::Boolean: p = value.AsBoolean() ? 1 : 0; break;
    case TGIS_VariantType::Integer:
    case TGIS_VariantType::Int64: p = uint64_t(value.AsInt64()); break;
    case TGIS_VariantType::Currency: p = uint64_t(value.AsCurrencyScaled()); break;
    case TGIS_VariantType::Double:
    case TGIS_VariantType::Date: p = std::bit_cast<uint64_t>(value.AsDouble()); break;
    case TGIS_VariantType::String: {
      const std::string& text = value.AsString();
      if (text.size() <= SHORT_TEXT_MAX) {
        std::memcpy(&p, text.data(), text.size());
        type = uint8_t(SHORT_TEXT | text.size());
      } else {
        p = putText(text);
      }
      break;
    }
  }
  const uint8_t oldType = c.type(row);
  const uint64_t oldPayload = c.payload(row);
  c.type(row) = type;
  c.payload(row) = p;
  if (oldType == TEXT) dropText(oldPayload);
  if (deadText_ > COMPACT_AT && deadText_ > liveText_) compactTexts();
}

void TGIS_FieldValues::Erase(int32_t uid) {
  const uint32_t row = findRow(uid);
  if (row == NO_ROW) return;
  spreadRun();
  for (Column& c : columns_) {
    if (row >= c.rows()) continue;
    if (c.type(row) == TEXT) dropText(c.payload(row));
    c.type(row) = EMPTY;
    c.payload(row) = 0;
  }
  auto at = std::lower_bound(sorted_.begin(), sorted_.end(), uid,
                             [](const auto& e, int32_t u) { return e.first < u; });
  if (at != sorted_.end() && at->first == uid) {
    at->second = NO_ROW;
    ++erasedInSorted_;
    while (!sorted_.empty() && sorted_.back().second == NO_ROW) {
      sorted_.pop_back();
      --erasedInSorted_;
    }
    if (erasedInSorted_ > MERGE_AT && erasedInSorted_ * 2 > sorted_.size()) mergeLate();
  } else {
    late_.erase(uid);
  }
  freeRows_.push_back(row);
  cachedRow_ = NO_ROW;
  if (deadText_ > COMPACT_AT && deadText_ > liveText_) compactTexts();
}

void TGIS_FieldValues::Clear() {
  TGIS_FieldValues fresh;
  Swap(fresh);
}

void TGIS_FieldValues::Swap(TGIS_FieldValues& other) noexcept { std::swap(*this, other); }

// ============================================================ texts

namespace {

// A text's length goes before it in 7-bit groups, low first (one byte
// below 128).
size_t lengthBytes(size_t n) {
  size_t k = 1;
  while (n >= 0x80) {
    n >>= 7;
    ++k;
  }
  return k;
}

template <class Blocks> std::string_view textIn(const Blocks& blocks, uint64_t payload) {
  const char* p = blocks[size_t(payload >> 32)].get() + (payload & 0xffffffffu);
  size_t n = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t b = uint8_t(*p++);
    n |= size_t(b & 0x7f) << shift;
    if (!(b & 0x80)) break;
  }
  return {p, n};
}

}  // namespace

uint64_t TGIS_FieldValues::putText(std::string_view s) {
  if (s.size() > UINT32_MAX - 8) throw std::length_error("attribute text too long");
  const size_t need = lengthBytes(s.size()) + s.size();
  size_t block, offset = 0;
  if (need > BLOCK_SIZE / 4) {
    // A long text has a block of its own, freed with it.
    blocks_.push_back(TextBlock(new char[need]));
    block = blocks_.size() - 1;
  } else {
    if (current_ == SIZE_MAX || used_ + need > currentSize_) {
      // Room first, so that the piece is never lost to a failed push; the
      // list grows by half again, not by one (a copy of the whole list for
      // every piece would cost the square of a large layer's texts).
      if (blocks_.size() == blocks_.capacity()) blocks_.reserve(blocks_.size() + blocks_.size() / 2 + 16);
      if (blocks_.empty() && need <= FIRST_BLOCK_SIZE) {
        // The first texts go to a small block of their own: a layer of a
        // few texts takes no whole piece.
        blocks_.push_back(TextBlock(new char[FIRST_BLOCK_SIZE]));
        currentSize_ = FIRST_BLOCK_SIZE;
      } else {
        blocks_.push_back(TextBlock(static_cast<char*>(GisStorePieceGet()), TextBlockFree{true}));
        currentSize_ = BLOCK_SIZE;
      }
      current_ = blocks_.size() - 1;
      used_ = 0;
    }
    block = current_;
    offset = used_;
    used_ += need;
  }
  if (block > UINT32_MAX) throw std::length_error("too many attribute texts");
  char* p = blocks_[block].get() + offset;
  size_t n = s.size();
  while (n >= 0x80) {
    *p++ = char(uint8_t(n) | 0x80);
    n >>= 7;
  }
  *p++ = char(uint8_t(n));
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  liveText_ += need;
  return (uint64_t(block) << 32) | offset;
}

std::string_view TGIS_FieldValues::text(uint64_t payload) const { return textIn(blocks_, payload); }

void TGIS_FieldValues::dropText(uint64_t payload) {
  const size_t size = text(payload).size();
  const size_t need = lengthBytes(size) + size;
  liveText_ -= need;
  if (need > BLOCK_SIZE / 4) blocks_[size_t(payload >> 32)].reset();
  else deadText_ += need;
}

void TGIS_FieldValues::compactTexts() {
  std::vector<TextBlock> old;
  old.swap(blocks_);
  current_ = SIZE_MAX;
  used_ = 0;
  currentSize_ = 0;
  liveText_ = deadText_ = 0;
  for (Column& c : columns_)
    for (size_t r = 0; r < c.rows(); ++r)
      if (c.type(r) == TEXT) c.payload(r) = putText(textIn(old, c.payload(r)));
}
