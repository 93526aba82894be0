// Paged R-tree index (see GisRTree.h for the file layout).
#include "engine/vector/GisRTree.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/GisDefs.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisShapeBytes.h"

using namespace gis_shape_bytes;

namespace {

// Copied into the header at H_SIGNATURE without its terminating zero.
constexpr char SIGNATURE[] = "RodadUVO QE6 RTree";
// An entry is four 8-byte coordinates and a 4-byte value, at offsets 0, 8, 16, 24 and 32; entries
// start after the page's 4-byte kind and 4-byte count.
constexpr size_t ITEM_SIZE = 36;
constexpr size_t ITEMS_AT = 8;

// Header offsets.
constexpr size_t H_MAGIC = 0, H_VERSION = 4, H_SUBVERSION = 8, H_SIGNATURE = 12, H_MARK = 268,
                 H_PAGES = 272, H_ENTRIES = 276, H_FREE = 280, H_ROOT = 284;

double areaOf(const TGIS_Extent& e) { return (e.XMax - e.XMin) * (e.YMax - e.YMin); }

TGIS_Extent unite(const TGIS_Extent& a, const TGIS_Extent& b) {
  return {std::min(a.XMin, b.XMin), std::min(a.YMin, b.YMin), std::max(a.XMax, b.XMax),
          std::max(a.YMax, b.YMax)};
}

// Borders count as inside, so a box contains itself.
bool contains(const TGIS_Extent& outer, const TGIS_Extent& inner) {
  return outer.XMin <= inner.XMin && outer.YMin <= inner.YMin && outer.XMax >= inner.XMax &&
         outer.YMax >= inner.YMax;
}

// Exact comparison; propagate stops climbing once a parent's box is unchanged.
bool sameBox(const TGIS_Extent& a, const TGIS_Extent& b) {
  return a.XMin == b.XMin && a.YMin == b.YMin && a.XMax == b.XMax && a.YMax == b.YMax;
}

// Reads Items[0] unconditionally, so the page must hold at least one entry.
TGIS_Extent unionOf(const TGIS_RTreePage& p) {
  TGIS_Extent e = p.Items[0].Extent;
  for (int32_t i = 1; i < p.Count; ++i) e = unite(e, p.Items[i].Extent);
  return e;
}

// Damaged content met during a walk.
struct Damaged {};

}  // namespace

// Grows each side by |min(1e-12, c * 1e-12)|. For c = 5 that is 1e-12, and for c = -1e6 it is
// 1e-6. Insert and Delete pad alike, so a deletion searches for the same box that was stored.
TGIS_Extent TGIS_RTree::PadExtent(const TGIS_Extent& e) {
  auto pad = [](double c) { return std::fabs(std::min(1e-12, c * 1e-12)); };
  return {e.XMin - pad(e.XMin), e.YMin - pad(e.YMin), e.XMax + pad(e.XMax), e.YMax + pad(e.YMax)};
}

// ============================================================ life cycle

TGIS_RTree::TGIS_RTree(const std::string& path) : path_(path) { open(); }

// close may throw from flush or writeHeader, and a destructor must not let that escape.
TGIS_RTree::~TGIS_RTree() {
  try {
    close();
  } catch (...) {
    // a failed final write leaves the file marked dirty: it is rebuilt
  }
}

void TGIS_RTree::fail() const { throw EGIS_Exception("RTIndex:%s", path_, 0); }

// An in-memory index has no file. Otherwise pending pages are written before the header, then the
// cached pages are dropped.
void TGIS_RTree::close() {
  if (memory_) return;
  if (fd_ < 0) return;
  if (!readOnly_) {
    flush();
    if (headerChanged_) writeHeader();
  }
  ::close(fd_);
  fd_ = -1;
  resetStore();
}

// An empty path gives an in-memory index that lives only in the object.
void TGIS_RTree::open() {
  memory_ = path_.empty();
  readOnly_ = false;
  if (memory_) {
    date_ = 0;
    initialise();
    return;
  }
  // Only a regular file is an index: anything else at the name (a FIFO, a
  // device, a folder) fails here, before it is opened, and the layer works
  // without an index. Opened without blocking in case the name changes
  // underneath.
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, path_, 0);
    date_ = GisFileAge(path_);
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    // An exclusive lock held elsewhere, or a failed read-write open, leads to a read-only open. In
    // that mode inserts and deletes do nothing and flush discards changes.
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ < 0) {
      fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd_ < 0) throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, path_, errno);
      readOnly_ = true;
    }
  } else {
    // A new index is made only at the name itself: never through a link
    // (one that leads nowhere would create a file wherever it points).
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, path_, errno);
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd_);
      fd_ = -1;
      throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, path_, errno);
    }
    initialise();
    date_ = GisFileAge(path_);
  }

  // Every check below closes the descriptor and clears the store before rethrowing, so a failed
  // open leaves the object closed.
  try {
    struct stat now {};
    if (::fstat(fd_, &now) != 0) fail();
    if (!S_ISREG(now.st_mode)) throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, path_, 0);
    const int64_t length = now.st_size;
    uint8_t h[GIS_RTREE_PAGE_SIZE];
    if (length < GIS_RTREE_PAGE_SIZE ||
        ::pread(fd_, h, GIS_RTREE_PAGE_SIZE, 0) != GIS_RTREE_PAGE_SIZE) {
      // A file shorter than one page is reported as a bad format only when its first four bytes
      // are readable and are not the magic number; otherwise the error is the generic index error.
      if (length >= 4 && length < GIS_RTREE_PAGE_SIZE) {
        int32_t magic = 0;
        if (::pread(fd_, &magic, 4, 0) == 4 && magic != GIS_RTREE_MAGIC)
          throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, path_, 0);
      }
      fail();
    }
    // A valid file holds at least the header page and the root page, in whole pages.
    if (rd32(h + H_MAGIC) != GIS_RTREE_MAGIC || length < 2 * GIS_RTREE_PAGE_SIZE ||
        length % GIS_RTREE_PAGE_SIZE != 0)
      throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, path_, 0);
    const int32_t ver = rd32(h + H_VERSION), sub = rd32(h + H_SUBVERSION);
    if (ver >= 7) throw EGIS_Exception(GIS_RS_ERR_FILENEWERVERSION, path_, 0);
    // Files older than version 6.2 are not read; like a zero mark, which initialise writes before
    // its commit, they are emptied and begun again.
    const bool old = ver < 6 || (ver == 6 && sub < 2);
    const bool dirty = rd32(h + H_MARK) == 0;
    if (old || dirty) {
      // Rebuilt from nothing: the layer fills it again.
      if (readOnly_ || ::ftruncate(fd_, 0) != 0) {
        if (old && !readOnly_) {
          // a failure to empty an old file is ignored; its pages are rewritten
        } else {
          throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, path_, readOnly_ ? EACCES : errno);
        }
      }
      initialise();
      date_ = GisFileAge(path_);
    } else {
      resetStore();
      // Page counts come from the file length, capped at INT32_MAX; the store grows to hold every
      // page, and each stays absent until loaded.
      filePages_ = diskPages_ = int32_t(std::min<int64_t>(length / GIS_RTREE_PAGE_SIZE, INT32_MAX));
      growStore(filePages_);
      readHeader(h);
      // The header must name a root and a free-list head within the file, and counts that fit it;
      // pageCount_ includes the header page, so it is at least 2.
      if (!validPage(root_) || (freeHead_ != 0 && !validPage(freeHead_)) || pageCount_ < 2 ||
          pageCount_ > filePages_ || entries_ < 0)
        throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, path_, 0);
    }
  } catch (...) {
    resetStore();
    ::close(fd_);
    fd_ = -1;
    throw;
  }
}

void TGIS_RTree::readHeader(uint8_t* h) {
  version_ = rd32(h + H_VERSION);
  subversion_ = rd32(h + H_SUBVERSION);
  mark_ = rd32(h + H_MARK);
  pageCount_ = rd32(h + H_PAGES);
  entries_ = rd32(h + H_ENTRIES);
  freeHead_ = rd32(h + H_FREE);
  root_ = rd32(h + H_ROOT);
  headerChanged_ = false;
}

// The whole page is zeroed first, so bytes outside the named fields are written as zero.
void TGIS_RTree::writeHeader() {
  if (readOnly_ || memory_) return;
  uint8_t h[GIS_RTREE_PAGE_SIZE] = {};
  wr32(h + H_MAGIC, GIS_RTREE_MAGIC);
  wr32(h + H_VERSION, version_);
  wr32(h + H_SUBVERSION, subversion_);
  std::memcpy(h + H_SIGNATURE, SIGNATURE, sizeof SIGNATURE - 1);
  wr32(h + H_MARK, mark_);
  wr32(h + H_PAGES, pageCount_);
  wr32(h + H_ENTRIES, entries_);
  wr32(h + H_FREE, freeHead_);
  wr32(h + H_ROOT, root_);
  writeBlocks(0, 1, h);
  headerChanged_ = false;
}

// A changed mark goes to the file at once.
void TGIS_RTree::setMark(int32_t mark) {
  if (mark_ == mark) return;
  mark_ = mark;
  headerChanged_ = true;
  writeHeader();
}

// An empty tree: page 0 is taken for the header and written by writeHeader, and page 1 is an empty
// leaf used as the root. After this pageCount_ is 2 and the mark is committed.
void TGIS_RTree::initialise() {
  resetStore();
  version_ = GIS_RTREE_VERSION;
  subversion_ = GIS_RTREE_SUBVERSION;
  mark_ = 0;
  pageCount_ = 0;
  entries_ = 0;
  freeHead_ = 0;
  root_ = 0;
  // Page 0 is never marked changed by pageAssign, so flush never writes a node over the header.
  pageAssign(false);  // page 0: the header's place
  headerChanged_ = true;
  writeHeader();
  pageAssign(true);   // page 1: the root, an empty leaf
  flush();
  setMark(GIS_RTREE_COMMITTED);
}

// Setting mark_ to -1 makes setMark see a change, so the committed header is written even when the
// mark was already committed.
void TGIS_RTree::Commit(bool flag) {
  if (!flag || readOnly_) return;
  settleBulk();
  flush();
  mark_ = -1;  // force the write
  setMark(GIS_RTREE_COMMITTED);
}

// A file index is deleted and reopened, which creates a fresh file. If unlink fails, the path is
// cleared so the reopen yields an in-memory index. The committed mark lets close write a committed
// header before the file goes.
void TGIS_RTree::Clear() {
  if (IsEmpty() || readOnly_) return;
  bulk_ = false;
  pending_.clear();
  if (IsEmpty()) return;
  if (memory_) {
    initialise();
    return;
  }
  mark_ = GIS_RTREE_COMMITTED;
  headerChanged_ = true;
  close();
  if (::unlink(path_.c_str()) != 0) path_.clear();
  open();
}

// ============================================================ pages

void TGIS_RTree::throwDamaged() { throw Damaged{}; }

void TGIS_RTree::resetStore() {
  blocks_.clear();
  smallBlocks_.clear();
  arenas_.clear();
  arenaBlocksLeft_ = 0;
  state_.clear();
  dirty_.clear();
  stack_.clear();
  filePages_ = 0;
  diskPages_ = 0;
}

void TGIS_RTree::ArenaFree::operator()(void* p) const { ::munmap(p, bytes); }

// Nodes live in blocks of 2^BLOCK_BITS. The first SMALL_BLOCKS blocks come from the heap, and
// later ones are carved from mmap arenas front to back: with N blocks per arena, the first block
// taken (left falls to N - 1) sits at offset ARENA_BYTES - N * BLOCK_BYTES = 0.
void TGIS_RTree::growStore(int32_t pages) {
  const size_t need = size_t(pages);
  constexpr size_t BLOCK_BYTES = sizeof(Node) << BLOCK_BITS;
  while (blocks_.size() << BLOCK_BITS < need) {
    if (blocks_.size() < SMALL_BLOCKS) {
      smallBlocks_.push_back(std::make_unique_for_overwrite<Node[]>(size_t(1) << BLOCK_BITS));
      blocks_.push_back(smallBlocks_.back().get());
      continue;
    }
    if (arenaBlocksLeft_ == 0) {
      // An arena of whole huge pages on a huge-page boundary: mapped with a
      // spare huge page, the unaligned ends given back.
      const size_t bytes = ARENA_BYTES;
      void* raw = ::mmap(nullptr, bytes + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
      if (raw == MAP_FAILED) throw std::bad_alloc();
      // Rounds the mapping up to a huge-page boundary. head bytes before it and tail bytes after
      // the arena are unmapped, and head + tail is one huge page; when raw is already aligned, the
      // whole spare page is at the tail.
      const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
      const size_t head = at - reinterpret_cast<uintptr_t>(raw), tail = HUGE_PAGE - head;
      if (head) ::munmap(raw, head);
      if (tail) ::munmap(reinterpret_cast<void*>(at + bytes), tail);
      void* arena = reinterpret_cast<void*>(at);
#if defined(MADV_HUGEPAGE)
      ::madvise(arena, bytes, MADV_HUGEPAGE);  // a hint: without it the store still works
#endif
      arenas_.emplace_back(arena, ArenaFree{bytes});
      arenaBlocksLeft_ = bytes / BLOCK_BYTES;
    }
    --arenaBlocksLeft_;
    blocks_.push_back(reinterpret_cast<Node*>(static_cast<char*>(arenas_.back().get()) +
                                              ARENA_BYTES - (arenaBlocksLeft_ + 1) * BLOCK_BYTES));
  }
  // state_ grows by at least half at a time so repeated growth stays cheap; new entries are
  // absent.
  if (state_.size() < need) state_.resize(std::max(need, state_.size() * 3 / 2), PAGE_ABSENT);
}

void TGIS_RTree::load(int32_t number) {
  // Pages on file are read in aligned runs: a walk near one page soon needs
  // its neighbours, and one read costs about as much as sixteen.
  constexpr int32_t RUN = 16;
  // Only pages that existed on disk at open can be loaded; pages added since then live only in
  // memory.
  if (memory_ || number >= diskPages_) fail();
  // For example, page 37 reads pages 32 to 47, or up to diskPages_ if that comes first.
  const int32_t first = number / RUN * RUN, last = std::min(first + RUN, diskPages_);
  uint8_t buf[RUN * GIS_RTREE_PAGE_SIZE];
  const size_t bytes = size_t(last - first) * GIS_RTREE_PAGE_SIZE;
  if (::pread(fd_, buf, bytes, off_t(first) * GIS_RTREE_PAGE_SIZE) != ssize_t(bytes)) fail();
  for (int32_t n = first; n < last; ++n) {
    // Pages already cached, clean or dirty, are kept, so a run read never overwrites changes not
    // yet written.
    if (state_[size_t(n)] != PAGE_ABSENT) continue;
    const uint8_t* d = buf + size_t(n - first) * GIS_RTREE_PAGE_SIZE;
    Node& o = slot(n);
    std::memset(&o, 0, sizeof o);
    o.Kind = rd32(d);
    o.Count = rd32(d + 4);
    // A page with an unknown kind or an impossible count keeps that kind and count but no entries;
    // readPage and the walk reject it later.
    if ((o.Kind == GIS_RTREE_KIND_INTERNAL || o.Kind == GIS_RTREE_KIND_LEAF) && o.Count >= 0 &&
        o.Count < GIS_RTREE_MAX_ITEMS)
      for (int32_t i = 0; i < o.Count; ++i) {
        const uint8_t* e = d + ITEMS_AT + size_t(i) * ITEM_SIZE;
        o.XMin[i] = rdf(e);
        o.YMin[i] = rdf(e + 8);
        o.XMax[i] = rdf(e + 16);
        o.YMax[i] = rdf(e + 24);
        o.Value[i] = rd32(e + 32);
      }
    state_[size_t(n)] = PAGE_CLEAN;
  }
}

TGIS_RTree::Node& TGIS_RTree::nodeForWrite(int32_t number) {
  // A negative page number comes from damaged content; one past the file's pages is an index
  // error.
  if (number < 0) throwDamaged();
  if (number >= filePages_) fail();
  if (state_[size_t(number)] == PAGE_ABSENT) load(number);
  return slot(number);
}

void TGIS_RTree::changed(int32_t number) {
  if (memory_) return;
  uint8_t& st = state_[size_t(number)];
  if (st != PAGE_DIRTY) {
    st = PAGE_DIRTY;
    dirty_.push_back(number);
  }
  // Dirty pages are held in memory until there are more than cachePages_ of them.
  if (dirty_.size() > cachePages_) flush();
}

void TGIS_RTree::encode(const Node& o, uint8_t* d) {
  std::memset(d, 0, GIS_RTREE_PAGE_SIZE);
  wr32(d, o.Kind);
  wr32(d + 4, o.Count);
  // The count is clamped so a bad count cannot write past the page.
  const int32_t n = std::clamp(o.Count, 0, GIS_RTREE_MAX_ITEMS);
  for (int32_t i = 0; i < n; ++i) {
    uint8_t* e = d + ITEMS_AT + size_t(i) * ITEM_SIZE;
    wrf(e, o.XMin[i]);
    wrf(e + 8, o.YMin[i]);
    wrf(e + 16, o.XMax[i]);
    wrf(e + 24, o.YMax[i]);
    wr32(e + 32, o.Value[i]);
  }
}

void TGIS_RTree::flush() {
  if (memory_ || dirty_.empty()) return;
  // A read-only index forgets its changes instead of writing them.
  if (readOnly_) {
    dirty_.clear();
    return;
  }
  // In page order, runs of neighbouring pages in one write each.
  constexpr int32_t RUN = 64;
  std::vector<uint8_t> buf(size_t(RUN) * GIS_RTREE_PAGE_SIZE);
  // For example, dirty pages {5, 3, 4, 9} are written as pages 3 to 5 in one write and page 9 in
  // another.
  std::sort(dirty_.begin(), dirty_.end());
  size_t i = 0;
  while (i < dirty_.size()) {
    const int32_t first = dirty_[i];
    int32_t count = 0;
    while (i < dirty_.size() && count < RUN && dirty_[i] == first + count) {
      encode(slot(dirty_[i]), buf.data() + size_t(count) * GIS_RTREE_PAGE_SIZE);
      ++count;
      ++i;
    }
    writeBlocks(first, count, buf.data());
    for (int32_t n = first; n < first + count; ++n) state_[size_t(n)] = PAGE_CLEAN;
  }
  dirty_.clear();
}

void TGIS_RTree::writeBlocks(int32_t first, int32_t count, const uint8_t* buf) {
  if (readOnly_) fail();
  const size_t bytes = size_t(count) * GIS_RTREE_PAGE_SIZE;
  const off_t at = off_t(first) * GIS_RTREE_PAGE_SIZE;
  size_t done = 0;
  while (done < bytes) {
    // Short writes continue from where they stopped, EINTR retries, and a zero or failed write
    // raises the index error.
    const ssize_t w = ::pwrite(fd_, buf + done, bytes - done, at + off_t(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) fail();
    done += size_t(w);
  }
}

void TGIS_RTree::readPage(int32_t number, TGIS_RTreePage& p) {
  ++pageReads_;
  const Node& o = node(number);
  if ((o.Kind != GIS_RTREE_KIND_INTERNAL && o.Kind != GIS_RTREE_KIND_LEAF) || o.Count < 0 ||
      o.Count >= GIS_RTREE_MAX_ITEMS)
    throw Damaged{};
  p.Kind = o.Kind;
  p.Count = o.Count;
  p.Number = number;
  for (int32_t i = 0; i < o.Count; ++i) {
    p.Items[i].Extent = {o.XMin[i], o.YMin[i], o.XMax[i], o.YMax[i]};
    p.Items[i].Value = o.Value[i];
  }
}

// The public read turns damage into the index error; internal callers catch Damaged themselves.
TGIS_RTreePage TGIS_RTree::ReadPage(int32_t number) {
  settleBulk();
  TGIS_RTreePage p;
  try {
    readPage(number, p);
  } catch (const Damaged&) {
    fail();
  }
  return p;
}

void TGIS_RTree::writePage(const TGIS_RTreePage& p) {
  Node& o = nodeForWrite(p.Number);
  std::memset(&o, 0, sizeof o);
  o.Kind = p.Kind;
  o.Count = p.Count;
  const int32_t n = std::clamp(p.Count, 0, GIS_RTREE_MAX_ITEMS);
  for (int32_t i = 0; i < n; ++i) {
    const TGIS_Extent& e = p.Items[i].Extent;
    o.XMin[i] = e.XMin;
    o.YMin[i] = e.YMin;
    o.XMax[i] = e.XMax;
    o.YMax[i] = e.YMax;
    o.Value[i] = p.Items[i].Value;
  }
  changed(p.Number);
}

void TGIS_RTree::setCachePages(size_t pages) {
  cachePages_ = pages;
  flush();
}

int32_t TGIS_RTree::pageAssign(bool asRoot) {
  ++pageCount_;
  int32_t n;
  // Free pages form a chain through their Kind field, as pageFree writes it. A head that is out of
  // range, or that links to itself, counts as damage.
  if (freeHead_ != 0) {
    n = freeHead_;
    if (!validPage(n)) throw Damaged{};
    const int32_t next = node(n).Kind;
    if (next != 0 && (!validPage(next) || next == n)) throw Damaged{};
    freeHead_ = next;
  } else {
    n = filePages_;
    growStore(n + 1);
    ++filePages_;
    state_[size_t(n)] = PAGE_CLEAN;
    Node& o = slot(n);
    std::memset(&o, 0, sizeof o);
    // Page 0 is the header's place and is left alone; any later new page starts as an empty leaf.
    if (n > 0) {
      // A blank leaf, in a file and in memory alike.
      o.Kind = GIS_RTREE_KIND_LEAF;
      changed(n);
    }
  }
  if (asRoot) root_ = n;
  headerChanged_ = true;
  markDirty();
  return n;
}

// The page is cleared and pushed on the free list, its Kind holding the previous head.
void TGIS_RTree::pageFree(int32_t number) {
  Node& o = nodeForWrite(number);
  std::memset(&o, 0, sizeof o);
  o.Kind = freeHead_;
  changed(number);
  freeHead_ = number;
  --pageCount_;
  headerChanged_ = true;
  markDirty();
}

// ============================================================ insert

void TGIS_RTree::Insert(const TGIS_Extent& extent, int32_t uid) {
  // A read-only index ignores inserts; in bulk mode the item waits in pending_, and otherwise
  // items queued earlier go in first.
  if (readOnly_) return;
  const TGIS_RTreeItem item{PadExtent(extent), uid};
  if (bulk_) {
    pending_.push_back(item);
    return;
  }
  settleBulk();
  insertPadded(item);
}

// Descends from the root, recording the path, into the child whose box grows least (the first on
// ties). For example, child areas 4 and 9 that the item would grow by 2 and 0 lead into the
// second. In the leaf the item goes before the first entry that contains it, else at the end. A
// full leaf is split; otherwise its new box is carried up the path.
void TGIS_RTree::insertPadded(const TGIS_RTreeItem& item) {
  try {
    TGIS_RTreePage& p = work_;
    p.Path.Clear();
    readPage(root_, p);
    while (!p.getIsLeaf()) {
      // An internal page with no entries, or a path deeper than the limit, means the file is
      // damaged.
      if (p.Path.getCount() >= GIS_RTREE_MAX_DEPTH || p.Count == 0) throw Damaged{};
      p.Path.Push(p.Number);
      double best = 1.7e308;
      int32_t pick = 0;
      for (int32_t i = 0; i < p.Count; ++i) {
        const TGIS_Extent& b = p.Items[i].Extent;
        const double grow = areaOf(unite(b, item.Extent)) - areaOf(b);
        if (grow < best) {
          best = grow;
          pick = i;
        }
      }
      const int32_t child = p.Items[pick].Value;
      if (!validPage(child)) throw Damaged{};
      readPage(child, p);  // the path stays: it leads to the child now
    }
    int32_t at = p.Count;
    for (int32_t i = 0; i < p.Count; ++i)
      if (contains(p.Items[i].Extent, item.Extent)) {
        at = i;
        break;
      }
    for (int32_t i = p.Count; i > at; --i) p.Items[i] = p.Items[i - 1];
    p.Items[at] = item;
    ++p.Count;
    markDirty();
    if (p.getIsFull()) {
      split(p);
    } else {
      writePage(p);
      propagate(p);
    }
    ++entries_;
    headerChanged_ = true;
  } catch (const Damaged&) {
    fail();
  }
}

// Orders a full page's entries so that its first and last seven lie apart:
// by the centres along the axis whose halves overlap least (then cover the
// least area). The split itself stays positional, seven and seven.
void TGIS_RTree::orderForSplit(TGIS_RTreePage& p) {
  // Both axes are tried. The x order is kept unless the y order has strictly less overlap between
  // its two halves, or equal overlap and less total area.
  TGIS_RTreeItem best[GIS_RTREE_MAX_ITEMS];
  double bestOverlap = 0, bestArea = 0;
  for (int axis = 0; axis < 2; ++axis) {
    TGIS_RTreeItem items[GIS_RTREE_MAX_ITEMS];
    std::copy(p.Items, p.Items + p.Count, items);
    // Sums stand for centres: doubling every centre keeps their order.
    auto centre = [axis](const TGIS_RTreeItem& it) {
      return axis == 0 ? it.Extent.XMin + it.Extent.XMax : it.Extent.YMin + it.Extent.YMax;
    };
    std::stable_sort(items, items + p.Count, [&](const TGIS_RTreeItem& a, const TGIS_RTreeItem& b) {
      return centre(a) < centre(b);
    });
    TGIS_Extent a = items[0].Extent, b = items[GIS_RTREE_HALF_ITEMS].Extent;
    for (int32_t i = 1; i < GIS_RTREE_HALF_ITEMS; ++i) a = unite(a, items[i].Extent);
    for (int32_t i = GIS_RTREE_HALF_ITEMS + 1; i < p.Count; ++i) b = unite(b, items[i].Extent);
    const double ox = std::min(a.XMax, b.XMax) - std::max(a.XMin, b.XMin);
    const double oy = std::min(a.YMax, b.YMax) - std::max(a.YMin, b.YMin);
    const double overlap = ox > 0 && oy > 0 ? ox * oy : 0;
    const double area = areaOf(a) + areaOf(b);
    if (axis == 0 || overlap < bestOverlap || (overlap == bestOverlap && area < bestArea)) {
      std::copy(items, items + p.Count, best);
      bestOverlap = overlap;
      bestArea = area;
    }
  }
  std::copy(best, best + p.Count, p.Items);
}

// p keeps the first GIS_RTREE_HALF_ITEMS entries and a new page takes the rest. A split root gets
// a new internal root above both halves. Otherwise p's entry in the parent is replaced by the two
// halves' boxes, side by side, and a parent that fills up is split the same way.
void TGIS_RTree::split(TGIS_RTreePage& p) {
  orderForSplit(p);
  TGIS_RTreePage n;
  n.Kind = p.Kind;
  n.Path = p.Path;
  n.Number = pageAssign(false);
  n.Count = p.Count - GIS_RTREE_HALF_ITEMS;
  for (int32_t i = 0; i < n.Count; ++i) n.Items[i] = p.Items[GIS_RTREE_HALF_ITEMS + i];
  p.Count = GIS_RTREE_HALF_ITEMS;
  writePage(p);
  writePage(n);
  const TGIS_RTreeItem e1{unionOf(p), p.Number}, e2{unionOf(n), n.Number};
  if (p.getIsRoot()) {
    TGIS_RTreePage r;
    r.Kind = GIS_RTREE_KIND_INTERNAL;
    r.Number = pageAssign(true);
    r.Count = 2;
    r.Items[0] = e1;
    r.Items[1] = e2;
    writePage(r);
    p.Path.Clear();
    p.Path.Push(r.Number);
    n.Path = p.Path;
    return;
  }
  TGIS_RTreePage r;
  TGIS_StackInteger rpath = p.Path;
  const int32_t parent = rpath.Pop();
  readPage(parent, r);
  r.Path = rpath;
  int32_t at = -1;
  for (int32_t i = 0; i < r.Count; ++i)
    if (r.Items[i].Value == p.Number) {
      at = i;
      break;
    }
  // The parent on the path must point at p; if it does not, the path and the tree disagree.
  if (at < 0) throw Damaged{};
  for (int32_t i = r.Count; i > at + 1; --i) r.Items[i] = r.Items[i - 1];
  r.Items[at] = e1;
  r.Items[at + 1] = e2;
  ++r.Count;
  if (!r.getIsFull()) {
    writePage(r);
    propagate(r);
  } else {
    split(r);
  }
}

// Climbs the path, setting each parent's box for the child to the union of the child's entries. It
// stops at the root, at an empty page, or once a box is unchanged; the guard limits the climb to
// GIS_RTREE_MAX_DEPTH + 1 steps. page is taken by value, so the caller's page keeps its path.
void TGIS_RTree::propagate(TGIS_RTreePage page) {
  TGIS_RTreePage parent;
  for (int32_t guard = 0; guard <= GIS_RTREE_MAX_DEPTH; ++guard) {
    if (page.getIsRoot() || page.Count == 0) return;
    const int32_t up = page.Path.Pop();
    if (up == page.Number) return;
    const TGIS_Extent u = unionOf(page);
    readPage(up, parent);
    parent.Path = page.Path;
    int32_t at = -1;
    for (int32_t i = 0; i < parent.Count; ++i)
      if (parent.Items[i].Value == page.Number) {
        at = i;
        break;
      }
    if (at < 0) throw Damaged{};
    if (sameBox(parent.Items[at].Extent, u)) return;
    parent.Items[at].Extent = u;
    writePage(parent);
    page = parent;
  }
}

// ============================================================ delete

void TGIS_RTree::deleteFromPage(TGIS_RTreePage& p, int32_t index) {
  for (int32_t i = index; i + 1 < p.Count; ++i) p.Items[i] = p.Items[i + 1];
  --p.Count;
  writePage(p);
  if (p.Count > 0) {
    propagate(p);
    return;
  }
  if (p.getIsRoot()) {
    p.Kind = GIS_RTREE_KIND_LEAF;
    writePage(p);
    return;
  }
  pageFree(p.Number);
  TGIS_RTreePage parent;
  TGIS_StackInteger path = p.Path;
  const int32_t up = path.Pop();
  readPage(up, parent);
  parent.Path = path;
  for (int32_t i = 0; i < parent.Count; ++i)
    if (parent.Items[i].Value == p.Number) {
      deleteFromPage(parent, i);
      return;
    }
  throw Damaged{};
}

bool TGIS_RTree::Delete(const TGIS_Extent& extent, int32_t uid) {
  if (readOnly_) return false;
  // Searched with the padded box, so it matches the box Insert stored for this uid.
  if (FindFirst(PadExtent(extent), uid) < 0) return false;
  try {
    // The search stack holds the path to the leaf and the entry found.
    const Frame leaf = stack_.back();
    TGIS_RTreePage& p = work_;
    readPage(leaf.page, p);
    p.Path.Clear();
    for (size_t i = 0; i + 1 < stack_.size(); ++i) p.Path.Push(stack_[i].page);
    stack_.clear();
    markDirty();
    deleteFromPage(p, leaf.last);
    --entries_;
    headerChanged_ = true;
  } catch (const Damaged&) {
    fail();
  }
  return true;
}

// ============================================================ search

bool TGIS_RTree::plainSearch_ = false;

// plainSearch_ is static, so the choice holds for every tree in the process.
void TGIS_RTree::setPlainSearch(bool plain) { plainSearch_ = plain; }

namespace {

// One bit for each of the 14 slots whose box meets the window q.
uint32_t meetsPlain(const double* xmin, const double* ymin, const double* xmax, const double* ymax,
                    const TGIS_Extent& q) {
  // Bitwise & keeps the test free of branches; box borders count as meeting.
  uint32_t hits = 0;
  for (int32_t i = 0; i < GIS_RTREE_MAX_ITEMS; ++i)
    hits |= uint32_t((xmin[i] <= q.XMax) & (q.XMin <= xmax[i]) & (ymin[i] <= q.YMax) &
                     (q.YMin <= ymax[i]))
            << i;
  return hits;
}

#if defined(__SSE2__)
// The same, two slots at a time (a NaN meets nothing either way).
uint32_t meetsPaired(const double* xmin, const double* ymin, const double* xmax, const double* ymax,
                     const TGIS_Extent& q) {
  const __m128d qxmin = _mm_set1_pd(q.XMin), qymin = _mm_set1_pd(q.YMin);
  const __m128d qxmax = _mm_set1_pd(q.XMax), qymax = _mm_set1_pd(q.YMax);
  uint32_t hits = 0;
  for (int32_t i = 0; i < GIS_RTREE_MAX_ITEMS; i += 2) {
    const __m128d x = _mm_and_pd(_mm_cmple_pd(_mm_loadu_pd(xmin + i), qxmax),
                                 _mm_cmple_pd(qxmin, _mm_loadu_pd(xmax + i)));
    const __m128d y = _mm_and_pd(_mm_cmple_pd(_mm_loadu_pd(ymin + i), qymax),
                                 _mm_cmple_pd(qymin, _mm_loadu_pd(ymax + i)));
    // Each pair adds two bits at positions i and i + 1; a slot count of 14 is even, so the pairs
    // cover every slot.
    hits |= uint32_t(_mm_movemask_pd(_mm_and_pd(x, y))) << i;
  }
  return hits;
}
#endif

}  // namespace

// The entries of a page that meet the search window (and, in a leaf, carry
// the uid asked for): one bit each. Every slot is tested and those past the
// count are masked off, so the test has no branch.
uint32_t TGIS_RTree::hitsOf(const Node& n) const {
#if defined(__SSE2__)
  uint32_t hits = plainSearch_ ? meetsPlain(n.XMin, n.YMin, n.XMax, n.YMax, searchExtent_)
                               : meetsPaired(n.XMin, n.YMin, n.XMax, n.YMax, searchExtent_);
#else
  uint32_t hits = meetsPlain(n.XMin, n.YMin, n.XMax, n.YMax, searchExtent_);
#endif
  // For example, a count of 3 leaves only the bits 0b111.
  hits &= (1u << n.Count) - 1;
  // A negative uid matches any value; internal pages are never filtered by uid.
  if (searchUid_ >= 0 && n.Kind == GIS_RTREE_KIND_LEAF) {
    uint32_t same = 0;
    for (int32_t i = 0; i < GIS_RTREE_MAX_ITEMS; ++i) same |= uint32_t(n.Value[i] == searchUid_) << i;
    hits &= same;
  }
  return hits;
}

// Asks the processor to fetch the children a walk will enter next: they lie
// apart in memory, and one fetch after another would wait on each.
void TGIS_RTree::prefetchChildren(const Node& n, uint32_t hits) {
  if (n.Kind != GIS_RTREE_KIND_INTERNAL) return;
  for (; hits; hits &= hits - 1) {
    const int32_t c = n.Value[std::countr_zero(hits)];
    // Only children already in memory are fetched; an absent page would first need a read from the
    // file.
    if (!validPage(c) || state_[size_t(c)] == PAGE_ABSENT) continue;
    const char* at = reinterpret_cast<const char*>(&slot(c));
    for (size_t line = 0; line < sizeof(Node); line += 64) __builtin_prefetch(at + line);
  }
}

// Starts a new walk. A fresh stamp marks visited pages without clearing the array, which is
// cleared only when the stamp wraps to zero. Returns the first matching value, or -1 for none or a
// bad root.
int32_t TGIS_RTree::FindFirst(const TGIS_Extent& extent, int32_t uid) {
  settleBulk();
  stack_.clear();
  searchExtent_ = extent;
  searchUid_ = uid;
  if (visited_.size() < size_t(filePages_)) visited_.resize(size_t(filePages_), 0);
  if (++visitStamp_ == 0) {
    std::fill(visited_.begin(), visited_.end(), 0);
    visitStamp_ = 1;
  }
  if (!validPage(root_)) return -1;
  try {
    const Node& r = node(root_);
    if ((r.Kind != GIS_RTREE_KIND_INTERNAL && r.Kind != GIS_RTREE_KIND_LEAF) || r.Count < 0 ||
        r.Count >= GIS_RTREE_MAX_ITEMS)
      return -1;
    ++pageReads_;
    visited_[size_t(root_)] = visitStamp_;
    stack_.push_back({&r, hitsOf(r), root_, -1, r.Kind == GIS_RTREE_KIND_LEAF});
    prefetchChildren(r, stack_.back().hits);
  } catch (const Damaged&) {
    return -1;
  }
  return FindNext();
}

// Takes the lowest remaining hit of the top frame. A leaf hit returns its value with the frame
// left in place, so the next call resumes after it. An internal hit enters the child. A page
// reached twice, or a path too deep, ends the search with -1 instead of throwing.
int32_t TGIS_RTree::findNextStep() {
  try {
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.hits == 0) {
        stack_.pop_back();
        continue;
      }
      const int32_t i = std::countr_zero(f.hits);
      f.hits &= f.hits - 1;
      f.last = i;
      const Node& n = *f.node;
      // The tree may have changed since the page was entered.
      if (i >= n.Count) continue;
      const int32_t value = n.Value[i];
      if (n.Kind == GIS_RTREE_KIND_LEAF) return value;
      // A sound tree reaches each page once and is never this deep.
      if (!validPage(value) || int32_t(stack_.size()) >= GIS_RTREE_MAX_DEPTH) throw Damaged{};
      if (visited_.size() < size_t(filePages_)) visited_.resize(size_t(filePages_), 0);
      if (visited_[size_t(value)] == visitStamp_) throw Damaged{};
      visited_[size_t(value)] = visitStamp_;
      const Node& c = node(value);
      if ((c.Kind != GIS_RTREE_KIND_INTERNAL && c.Kind != GIS_RTREE_KIND_LEAF) || c.Count < 0 ||
          c.Count >= GIS_RTREE_MAX_ITEMS)
        throw Damaged{};
      ++pageReads_;
      stack_.push_back({&c, hitsOf(c), value, -1, c.Kind == GIS_RTREE_KIND_LEAF});
      prefetchChildren(c, stack_.back().hits);
    }
  } catch (const Damaged&) {
    stack_.clear();
  }
  return -1;
}

// ============================================================ built in one go

void TGIS_RTree::BeginBulk() {
  if (readOnly_) return;
  bulk_ = true;
}

void TGIS_RTree::EndBulk() {
  bulk_ = false;
  settleBulk();
}

// Items queued earlier are settled first, so the new items are packed on their own.
void TGIS_RTree::Pack(const std::vector<TGIS_RTreeItem>& items) {
  if (readOnly_) return;
  settleBulk();
  pending_.reserve(items.size());
  for (const TGIS_RTreeItem& it : items) pending_.push_back({PadExtent(it.Extent), it.Value});
  settleBulk();
}

// The queue is moved out before it is used, so the inserts below cannot see it. A tree that
// already holds entries takes the items one by one instead of packing them.
void TGIS_RTree::settleBulk() {
  bulk_ = false;
  if (pending_.empty()) return;
  std::vector<TGIS_RTreeItem> items = std::move(pending_);
  pending_.clear();
  try {
    // Packed only into an empty tree: its root, an empty leaf, is the
    // packed tree's root.
    const Node& r = node(root_);
    if (entries_ > 0 || r.Kind != GIS_RTREE_KIND_LEAF || r.Count != 0) {
      for (const TGIS_RTreeItem& it : items) insertPadded(it);
      return;
    }
    markDirty();
    pack(items);
  } catch (const Damaged&) {
    fail();
  }
}

namespace {

// Reorders [b, e) so that each run of `run` items (the last may be shorter)
// holds the items a sort by key would put there; the order inside a run is
// left as it falls. Cheaper than sorting: only the run boundaries are found.
template <class Key>
void cutIntoRuns(TGIS_RTreeItem* b, TGIS_RTreeItem* e, size_t run, Key key) {
  // Splits at the run boundary nearest the middle, recurses on the left part and loops on the
  // right. For example, 10 items with runs of 4 are cut at 4 and then at 8.
  const auto less = [&](const TGIS_RTreeItem& x, const TGIS_RTreeItem& y) { return key(x) < key(y); };
  while (size_t(e - b) > run) {
    const size_t runs = (size_t(e - b) + run - 1) / run;
    TGIS_RTreeItem* mid = b + runs / 2 * run;
    std::nth_element(b, mid, e, less);
    cutIntoRuns(b, mid, run, key);
    b = mid;
  }
}

double centreX(const TGIS_RTreeItem& it) { return it.Extent.XMin + it.Extent.XMax; }
double centreY(const TGIS_RTreeItem& it) { return it.Extent.YMin + it.Extent.YMax; }

}  // namespace

// Packs padded entries into the empty tree, level by level (sort-tile-
// recursive): the entries are cut into vertical slices by x, each slice into
// pages of GIS_RTREE_PACK_ITEMS by y; the pages' boxes form the next level
// the same way, up to a level that fits the root page.
void TGIS_RTree::pack(std::vector<TGIS_RTreeItem>& level) {
  // For example, with M at ten, 1000 entries make 100 pages in 10 slices of 100 entries each; the
  // 100 page boxes then make 10 pages, which fit the root.
  constexpr size_t M = GIS_RTREE_PACK_ITEMS;
  const int32_t count = int32_t(level.size());
  int32_t kind = GIS_RTREE_KIND_LEAF;
  std::vector<TGIS_RTreeItem> up;
  // Each round writes one level of pages and gathers their boxes in up, which becomes the next
  // level; every level above the leaves is internal.
  while (level.size() > M) {
    const size_t n = level.size();
    const size_t pages = (n + M - 1) / M;
    const size_t slices = size_t(std::ceil(std::sqrt(double(pages))));
    const size_t slice = (pages + slices - 1) / slices * M;
    cutIntoRuns(level.data(), level.data() + n, slice, centreX);
    up.clear();
    up.reserve(pages + slices);
    for (size_t s = 0; s < n; s += slice) {
      TGIS_RTreeItem* sb = level.data() + s;
      TGIS_RTreeItem* se = level.data() + std::min(n, s + slice);
      cutIntoRuns(sb, se, M, centreY);
      for (TGIS_RTreeItem* pb = sb; pb < se; pb += M) {
        const int32_t c = int32_t(std::min<ptrdiff_t>(se - pb, ptrdiff_t(M)));
        const int32_t number = pageAssign(false);
        Node& o = nodeForWrite(number);
        std::memset(&o, 0, sizeof o);
        o.Kind = kind;
        o.Count = c;
        TGIS_Extent u = pb[0].Extent;
        for (int32_t i = 0; i < c; ++i) {
          const TGIS_Extent& e = pb[i].Extent;
          o.XMin[i] = e.XMin;
          o.YMin[i] = e.YMin;
          o.XMax[i] = e.XMax;
          o.YMax[i] = e.YMax;
          o.Value[i] = pb[i].Value;
          u = unite(u, e);
        }
        changed(number);
        up.push_back({u, number});
      }
    }
    std::swap(level, up);
    kind = GIS_RTREE_KIND_INTERNAL;
  }
  // The top level goes into the root page the empty tree already has.
  TGIS_RTreePage r;
  // The root keeps its page number; with M or fewer entries in all, it stays a leaf holding them
  // directly.
  r.Kind = kind;
  r.Number = root_;
  r.Count = int32_t(level.size());
  std::copy(level.begin(), level.end(), r.Items);
  writePage(r);
  // entries_ counts leaf entries only, not the pages built above them.
  entries_ += count;
  headerChanged_ = true;
}
