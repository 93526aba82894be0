// Paged R-tree index (see GisRTree.h for the file layout).
#include "engine/vector/GisRTree.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "engine/core/GisDefs.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisShapeBytes.h"

using namespace gis_shape_bytes;

namespace {

constexpr char SIGNATURE[] = "RodadUVO QE6 RTree";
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

bool meets(const TGIS_Extent& a, const TGIS_Extent& b) {
  return a.XMin <= b.XMax && b.XMin <= a.XMax && a.YMin <= b.YMax && b.YMin <= a.YMax;
}

bool contains(const TGIS_Extent& outer, const TGIS_Extent& inner) {
  return outer.XMin <= inner.XMin && outer.YMin <= inner.YMin && outer.XMax >= inner.XMax &&
         outer.YMax >= inner.YMax;
}

bool sameBox(const TGIS_Extent& a, const TGIS_Extent& b) {
  return a.XMin == b.XMin && a.YMin == b.YMin && a.XMax == b.XMax && a.YMax == b.YMax;
}

TGIS_Extent unionOf(const TGIS_RTreePage& p) {
  TGIS_Extent e = p.Items[0].Extent;
  for (int32_t i = 1; i < p.Count; ++i) e = unite(e, p.Items[i].Extent);
  return e;
}

// Damaged content met during a walk.
struct Damaged {};

}  // namespace

TGIS_Extent TGIS_RTree::PadExtent(const TGIS_Extent& e) {
  auto pad = [](double c) { return std::fabs(std::min(1e-12, c * 1e-12)); };
  return {e.XMin - pad(e.XMin), e.YMin - pad(e.YMin), e.XMax + pad(e.XMax), e.YMax + pad(e.YMax)};
}

// ============================================================ life cycle

TGIS_RTree::TGIS_RTree(const std::string& path) : path_(path) { open(); }

TGIS_RTree::~TGIS_RTree() {
  try {
    close();
  } catch (...) {
    // a failed final write leaves the file marked dirty: it is rebuilt
  }
}

void TGIS_RTree::fail() const { throw EGIS_Exception("RTIndex:%s", path_, 0); }

void TGIS_RTree::close() {
  if (memory_) return;
  if (fd_ < 0) return;
  if (!readOnly_) {
    flushCache();
    if (headerChanged_) writeHeader();
  }
  unmapFile();
  ::close(fd_);
  fd_ = -1;
  cache_.clear();
  cacheIndex_.clear();
}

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

  try {
    struct stat now {};
    if (::fstat(fd_, &now) != 0) fail();
    if (!S_ISREG(now.st_mode)) throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, path_, 0);
    const int64_t length = now.st_size;
    uint8_t h[GIS_RTREE_PAGE_SIZE];
    if (length < GIS_RTREE_PAGE_SIZE ||
        ::pread(fd_, h, GIS_RTREE_PAGE_SIZE, 0) != GIS_RTREE_PAGE_SIZE) {
      if (length >= 4 && length < GIS_RTREE_PAGE_SIZE) {
        int32_t magic = 0;
        if (::pread(fd_, &magic, 4, 0) == 4 && magic != GIS_RTREE_MAGIC)
          throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, path_, 0);
      }
      fail();
    }
    if (rd32(h + H_MAGIC) != GIS_RTREE_MAGIC || length < 2 * GIS_RTREE_PAGE_SIZE ||
        length % GIS_RTREE_PAGE_SIZE != 0)
      throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, path_, 0);
    const int32_t ver = rd32(h + H_VERSION), sub = rd32(h + H_SUBVERSION);
    if (ver >= 7) throw EGIS_Exception(GIS_RS_ERR_FILENEWERVERSION, path_, 0);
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
      filePages_ = 0;
      initialise();
      date_ = GisFileAge(path_);
    } else {
      filePages_ = int32_t(std::min<int64_t>(length / GIS_RTREE_PAGE_SIZE, INT32_MAX));
      readHeader(h);
      if (!validPage(root_) || (freeHead_ != 0 && !validPage(freeHead_)) || pageCount_ < 2 ||
          pageCount_ > filePages_ || entries_ < 0)
        throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, path_, 0);
    }
  } catch (...) {
    unmapFile();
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

void TGIS_RTree::writeHeader() {
  if (readOnly_) return;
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
  writeBlock(0, h);
  headerChanged_ = false;
}

void TGIS_RTree::setMark(int32_t mark) {
  if (mark_ == mark) return;
  mark_ = mark;
  headerChanged_ = true;
  writeHeader();
}

void TGIS_RTree::initialise() {
  unmapFile();
  cache_.clear();
  cacheIndex_.clear();
  memPages_.clear();
  version_ = GIS_RTREE_VERSION;
  subversion_ = GIS_RTREE_SUBVERSION;
  mark_ = 0;
  pageCount_ = 0;
  entries_ = 0;
  freeHead_ = 0;
  root_ = 0;
  filePages_ = 0;
  pageAssign(false);  // page 0: the header's place
  headerChanged_ = true;
  writeHeader();
  pageAssign(true);   // page 1: the root, an empty leaf
  flushCache();
  setMark(GIS_RTREE_COMMITTED);
}

void TGIS_RTree::Commit(bool flag) {
  if (!flag || readOnly_) return;
  flushCache();
  mark_ = -1;  // force the write
  setMark(GIS_RTREE_COMMITTED);
}

void TGIS_RTree::Clear() {
  if (IsEmpty() || readOnly_) return;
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

void TGIS_RTree::readBlock(int32_t number, uint8_t* buf) {
  if (memory_) {
    if (number < 0 || size_t(number) >= memPageCount()) fail();
    std::memcpy(buf, memPage(number), GIS_RTREE_PAGE_SIZE);
    return;
  }
  if (::pread(fd_, buf, GIS_RTREE_PAGE_SIZE, off_t(number) * GIS_RTREE_PAGE_SIZE) !=
      GIS_RTREE_PAGE_SIZE)
    fail();
}

void TGIS_RTree::writeBlock(int32_t number, const uint8_t* buf) {
  if (memory_) {
    std::memcpy(memPageForWrite(number), buf, GIS_RTREE_PAGE_SIZE);
    return;
  }
  if (readOnly_) fail();
  if (::pwrite(fd_, buf, GIS_RTREE_PAGE_SIZE, off_t(number) * GIS_RTREE_PAGE_SIZE) !=
      GIS_RTREE_PAGE_SIZE)
    fail();
}

void TGIS_RTree::unmapFile() {
  if (map_) ::munmap(map_, mapBytes_);
  map_ = nullptr;
  mapBytes_ = 0;
}

void TGIS_RTree::mapFile() {
  // Only the writer maps its file: it holds the lock, so nobody truncates
  // the file under the mapping. Readers use pread.
  if (memory_ || readOnly_ || fd_ < 0) return;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return;
  const size_t size = size_t(st.st_size) / GIS_RTREE_PAGE_SIZE * GIS_RTREE_PAGE_SIZE;
  // Remap only after real growth: pages past the mapping are read with pread.
  if (size < mapBytes_ + std::max<size_t>(mapBytes_ / 8, 1 << 20) && map_) return;
  unmapFile();
  if (size == 0) return;
  void* m = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, 0);
  if (m == MAP_FAILED) return;
  map_ = static_cast<uint8_t*>(m);
  mapBytes_ = size;
}

uint8_t* TGIS_RTree::memPageForWrite(int32_t number) {
  const size_t need = (size_t(number) + 1) * GIS_RTREE_PAGE_SIZE;
  if (memPages_.size() < need) memPages_.resize(std::max(need, memPages_.size() * 3 / 2), 0);
  return memPage(number);
}

const uint8_t* TGIS_RTree::rawPage(int32_t number) {
  if (!validPage(number)) throw Damaged{};
  if (memory_) return memPage(number);
  auto it = cacheIndex_.find(number);
  if (it != cacheIndex_.end()) {
    cache_.splice(cache_.begin(), cache_, it->second);
    return it->second->data;
  }
  const size_t end = (size_t(number) + 1) * GIS_RTREE_PAGE_SIZE;
  if (!readOnly_ && end > mapBytes_) mapFile();
  if (map_ && end <= mapBytes_) return map_ + end - GIS_RTREE_PAGE_SIZE;
  return rawPageForWrite(number, true);
}

uint8_t* TGIS_RTree::rawPageForWrite(int32_t number, bool load) {
  if (memory_) {
    return memPageForWrite(number);
  }
  auto it = cacheIndex_.find(number);
  if (it != cacheIndex_.end()) {
    cache_.splice(cache_.begin(), cache_, it->second);
    return it->second->data;
  }
  if (cache_.size() >= std::max<size_t>(cachePages_, 1)) {
    Slot& old = cache_.back();
    if (old.dirty) writeBlock(old.page, old.data);
    cacheIndex_.erase(old.page);
    cache_.pop_back();
  }
  cache_.emplace_front();
  Slot& s = cache_.front();
  s.page = number;
  s.dirty = false;
  if (load) {
    try {
      readBlock(number, s.data);
    } catch (...) {
      cache_.pop_front();
      throw;
    }
  } else {
    std::memset(s.data, 0, sizeof s.data);
  }
  cacheIndex_[number] = cache_.begin();
  return s.data;
}

void TGIS_RTree::flushCache() {
  if (memory_) return;
  for (Slot& s : cache_)
    if (s.dirty) {
      writeBlock(s.page, s.data);
      s.dirty = false;
    }
}

bool TGIS_RTree::decode(int32_t number, TGIS_RTreePage& p) {
  ++pageReads_;
  const uint8_t* d = rawPage(number);
  p.Kind = rd32(d);
  p.Count = rd32(d + 4);
  p.Number = number;
  if ((p.Kind != GIS_RTREE_KIND_INTERNAL && p.Kind != GIS_RTREE_KIND_LEAF) || p.Count < 0 ||
      p.Count >= GIS_RTREE_MAX_ITEMS)
    return false;
  for (int32_t i = 0; i < p.Count; ++i) {
    const uint8_t* e = d + ITEMS_AT + size_t(i) * ITEM_SIZE;
    p.Items[i].Extent = {rdf(e), rdf(e + 8), rdf(e + 16), rdf(e + 24)};
    p.Items[i].Value = rd32(e + 32);
  }
  return true;
}

void TGIS_RTree::readPage(int32_t number, TGIS_RTreePage& p) {
  if (!decode(number, p)) throw Damaged{};
}

TGIS_RTreePage TGIS_RTree::ReadPage(int32_t number) {
  TGIS_RTreePage p;
  try {
    readPage(number, p);
  } catch (const Damaged&) {
    fail();
  }
  return p;
}

void TGIS_RTree::writePage(const TGIS_RTreePage& p) {
  uint8_t* d = rawPageForWrite(p.Number, false);
  std::memset(d, 0, GIS_RTREE_PAGE_SIZE);
  wr32(d, p.Kind);
  wr32(d + 4, p.Count);
  for (int32_t i = 0; i < p.Count; ++i) {
    uint8_t* e = d + ITEMS_AT + size_t(i) * ITEM_SIZE;
    wrf(e, p.Items[i].Extent.XMin);
    wrf(e + 8, p.Items[i].Extent.YMin);
    wrf(e + 16, p.Items[i].Extent.XMax);
    wrf(e + 24, p.Items[i].Extent.YMax);
    wr32(e + 32, p.Items[i].Value);
  }
  if (!memory_) settle(p.Number);
}

void TGIS_RTree::settle(int32_t number) {
  Slot& s = *cacheIndex_[number];
  if (cachePages_ > 0) {
    s.dirty = true;
    return;
  }
  writeBlock(number, s.data);  // no cache: every change goes to the file at once
  s.dirty = false;
}

void TGIS_RTree::setCachePages(size_t pages) {
  flushCache();
  cachePages_ = pages;
  while (cache_.size() > std::max<size_t>(cachePages_, 1)) {
    cacheIndex_.erase(cache_.back().page);
    cache_.pop_back();
  }
}

int32_t TGIS_RTree::pageAssign(bool asRoot) {
  ++pageCount_;
  int32_t n;
  if (freeHead_ != 0) {
    n = freeHead_;
    if (!validPage(n)) throw Damaged{};
    const int32_t next = rd32(rawPage(n));
    if (next != 0 && (!validPage(next) || next == n)) throw Damaged{};
    freeHead_ = next;
  } else {
    n = filePages_;
    ++filePages_;
    if (n > 0) {
      TGIS_RTreePage blank;
      blank.Number = n;
      writePage(blank);
    } else if (memory_) {
      rawPageForWrite(0, false);
    }
  }
  if (asRoot) root_ = n;
  headerChanged_ = true;
  markDirty();
  return n;
}

void TGIS_RTree::pageFree(int32_t number) {
  uint8_t* d = rawPageForWrite(number, false);
  std::memset(d, 0, GIS_RTREE_PAGE_SIZE);
  wr32(d, freeHead_);
  if (!memory_) settle(number);
  freeHead_ = number;
  --pageCount_;
  headerChanged_ = true;
  markDirty();
}

// ============================================================ insert

void TGIS_RTree::Insert(const TGIS_Extent& extent, int32_t uid) {
  if (readOnly_) return;
  const TGIS_RTreeItem item{PadExtent(extent), uid};
  try {
    TGIS_RTreePage& p = work_;
    p.Path.clear();
    readPage(root_, p);
    while (!p.getIsLeaf()) {
      if (int32_t(p.Path.size()) >= GIS_RTREE_MAX_DEPTH || p.Count == 0) throw Damaged{};
      p.Path.push_back(p.Number);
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
      std::vector<int32_t> path = std::move(p.Path);
      readPage(child, p);
      p.Path = std::move(path);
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
  TGIS_RTreeItem best[GIS_RTREE_MAX_ITEMS];
  double bestOverlap = 0, bestArea = 0;
  for (int axis = 0; axis < 2; ++axis) {
    TGIS_RTreeItem items[GIS_RTREE_MAX_ITEMS];
    std::copy(p.Items, p.Items + p.Count, items);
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
    p.Path = n.Path = {r.Number};
    return;
  }
  TGIS_RTreePage r;
  std::vector<int32_t> rpath = p.Path;
  const int32_t parent = rpath.back();
  rpath.pop_back();
  readPage(parent, r);
  r.Path = rpath;
  int32_t at = -1;
  for (int32_t i = 0; i < r.Count; ++i)
    if (r.Items[i].Value == p.Number) {
      at = i;
      break;
    }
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

void TGIS_RTree::propagate(TGIS_RTreePage page) {
  TGIS_RTreePage parent;
  for (int32_t guard = 0; guard <= GIS_RTREE_MAX_DEPTH; ++guard) {
    if (page.getIsRoot() || page.Count == 0) return;
    const int32_t up = page.Path.back();
    page.Path.pop_back();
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
  std::vector<int32_t> path = p.Path;
  const int32_t up = path.back();
  path.pop_back();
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
  if (FindFirst(PadExtent(extent), uid) < 0) return false;
  try {
    // The search stack holds the path to the leaf; the leaf's resume index
    // is one past the entry found.
    const Frame leaf = stack_.back();
    TGIS_RTreePage& p = work_;
    readPage(leaf.page, p);
    p.Path.clear();
    for (size_t i = 0; i + 1 < stack_.size(); ++i) p.Path.push_back(stack_[i].page);
    stack_.clear();
    markDirty();
    deleteFromPage(p, leaf.next - 1);
    --entries_;
    headerChanged_ = true;
  } catch (const Damaged&) {
    fail();
  }
  return true;
}

// ============================================================ search

int32_t TGIS_RTree::FindFirst(const TGIS_Extent& extent, int32_t uid) {
  stack_.clear();
  searchExtent_ = extent;
  searchUid_ = uid;
  if (visited_.size() < size_t(filePages_)) visited_.resize(size_t(filePages_), 0);
  if (++visitStamp_ == 0) {
    std::fill(visited_.begin(), visited_.end(), 0);
    visitStamp_ = 1;
  }
  if (!validPage(root_)) return -1;
  visited_[size_t(root_)] = visitStamp_;
  stack_.push_back({root_, 0});
  return FindNext();
}

int32_t TGIS_RTree::FindNext() {
  TGIS_RTreePage& p = work_;
  try {
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      readPage(f.page, p);
      bool down = false;
      for (int32_t i = f.next; i < p.Count; ++i) {
        const TGIS_RTreeItem& it = p.Items[i];
        if (!meets(it.Extent, searchExtent_)) continue;
        if (p.getIsLeaf()) {
          if (searchUid_ < 0 || searchUid_ == it.Value) {
            f.next = i + 1;
            return it.Value;
          }
          continue;
        }
        f.next = i + 1;
        const int32_t child = it.Value;
        // A sound tree reaches each page once and is never this deep.
        if (!validPage(child) || int32_t(stack_.size()) >= GIS_RTREE_MAX_DEPTH) throw Damaged{};
        if (visited_.size() < size_t(filePages_)) visited_.resize(size_t(filePages_), 0);
        if (visited_[size_t(child)] == visitStamp_) throw Damaged{};
        visited_[size_t(child)] = visitStamp_;
        stack_.push_back({child, 0});
        down = true;
        break;
      }
      if (!down) stack_.pop_back();
    }
  } catch (const Damaged&) {
    stack_.clear();
  }
  return -1;
}
