// Spatial index of a vector layer: a paged R-tree of (extent, uid) entries
// in 512-byte pages, kept in an index file beside the layer or in memory.
//
// File layout (all little-endian): page 0 is the header (magic, version 6.2,
// signature, commit mark 73 or 0, page count, entry count, free-list head,
// root); every other page is a node (kind 1 internal or 2 leaf, entry count,
// 14 slots of four doubles and a 32-bit value) or a free page (its first
// word links the next free page).
//
// The writer holds an exclusive flock on the file; a second process that
// opens it meanwhile gets a read-only index. Pages go through a small cache
// of recently used pages; a changed page reaches the file when it leaves the
// cache, on Commit and on close, after the file was marked dirty, so the
// file's bytes are the same as with one write per change and a file left by
// a crash reads as dirty and is rebuilt. The writer reads pages that are not
// in the cache through a read-only mapping of its file.
//
// A full page splits seven and seven; its entries are first ordered along
// the axis whose halves overlap least, so that the two pages lie apart and
// a window reads only the pages along its answer.
#pragma once

#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/GisTypes.h"

struct TGIS_RTreeItem {
  TGIS_Extent Extent;
  int32_t Value = 0;  // uid in a leaf, child page in an internal page
};

constexpr int32_t GIS_RTREE_PAGE_SIZE = 512;
constexpr int32_t GIS_RTREE_MAX_ITEMS = 14;   // full: splits into 7 and 7
constexpr int32_t GIS_RTREE_HALF_ITEMS = 7;
constexpr int32_t GIS_RTREE_MAGIC = 0x04407AAD;
constexpr int32_t GIS_RTREE_VERSION = 6;
constexpr int32_t GIS_RTREE_SUBVERSION = 2;
constexpr int32_t GIS_RTREE_COMMITTED = 73;
constexpr int32_t GIS_RTREE_KIND_INTERNAL = 1;
constexpr int32_t GIS_RTREE_KIND_LEAF = 2;
// No sound tree is deeper: a deeper walk means a damaged (cyclic) file.
constexpr int32_t GIS_RTREE_MAX_DEPTH = 64;
// Pages kept by the cache of a file index.
constexpr size_t GIS_RTREE_CACHE_PAGES = 2048;

struct TGIS_RTreePage {
  int32_t Kind = GIS_RTREE_KIND_LEAF;
  int32_t Count = 0;
  TGIS_RTreeItem Items[GIS_RTREE_MAX_ITEMS];
  int32_t Number = 0;
  // Page numbers from the root down to the parent.
  std::vector<int32_t> Path;

  bool getIsFull() const { return Count >= GIS_RTREE_MAX_ITEMS; }
  bool getIsHalfFull() const { return Count < GIS_RTREE_HALF_ITEMS; }
  bool getIsRoot() const { return Path.empty(); }
  bool getIsLeaf() const { return Kind == GIS_RTREE_KIND_LEAF; }
};

class TGIS_RTree {
public:
  // Opens or creates the index at path; an empty path makes a memory index.
  // Raises the bad-format, newer-version or write error of the catalogue.
  explicit TGIS_RTree(const std::string& path);
  TGIS_RTree(const TGIS_RTree&) = delete;
  TGIS_RTree& operator=(const TGIS_RTree&) = delete;
  ~TGIS_RTree();

  void Insert(const TGIS_Extent& extent, int32_t uid);
  bool Delete(const TGIS_Extent& extent, int32_t uid);
  // First uid whose box meets extent (and equals uid when uid >= 0); -1 when
  // none. A damaged file ends the walk.
  int32_t FindFirst(const TGIS_Extent& extent, int32_t uid = -1);
  int32_t FindNext();
  bool IsEmpty() const { return entries_ < 1; }
  void Commit(bool flag);
  void Clear();

  bool getReadOnly() const { return readOnly_; }
  bool getIsMemory() const { return memory_; }
  const std::string& getPath() const { return path_; }
  // The index file's date as GisFileAge gives it (days since 1899-12-30),
  // taken when the file was opened or made; 0 for a memory index.
  double getDate() const { return date_; }
  int32_t getPageCount() const { return pageCount_; }
  int32_t getEntryCount() const { return entries_; }
  int32_t getRoot() const { return root_; }
  int32_t getFreePage() const { return freeHead_; }
  // Node pages read so far (cache hits included).
  int64_t getPageReads() const { return pageReads_; }
  // A node page as stored (tests and tools).
  TGIS_RTreePage ReadPage(int32_t number);

  // Pages the cache keeps; 0 writes every change at once (the plain path,
  // which must leave the same file).
  void setCachePages(size_t pages);

  // The outward padding every stored or deleted extent gets.
  static TGIS_Extent PadExtent(const TGIS_Extent& extent);

private:
  struct Slot {
    int32_t page = 0;
    bool dirty = false;
    uint8_t data[GIS_RTREE_PAGE_SIZE];
  };
  struct Frame {
    int32_t page;
    int32_t next;  // entry index the scan resumes at
  };

  void open();
  void initialise();
  void close();
  void readHeader(uint8_t* buf);
  void writeHeader();
  void setMark(int32_t mark);
  void markDirty() { setMark(0); }

  // Raw page access through the cache (file) or the page array (memory).
  const uint8_t* rawPage(int32_t number);
  uint8_t* rawPageForWrite(int32_t number, bool load);
  void flushCache();
  // A changed cache slot: kept for later, or written now without a cache.
  void settle(int32_t number);
  size_t memPageCount() const { return memPages_.size() / GIS_RTREE_PAGE_SIZE; }
  uint8_t* memPage(int32_t number) { return memPages_.data() + size_t(number) * GIS_RTREE_PAGE_SIZE; }
  uint8_t* memPageForWrite(int32_t number);
  void mapFile();
  void unmapFile();
  void readBlock(int32_t number, uint8_t* buf);
  void writeBlock(int32_t number, const uint8_t* buf);
  [[noreturn]] void fail() const;

  bool decode(int32_t number, TGIS_RTreePage& page);
  void readPage(int32_t number, TGIS_RTreePage& page);
  void writePage(const TGIS_RTreePage& page);
  int32_t pageAssign(bool asRoot);
  void pageFree(int32_t number);
  bool validPage(int32_t number) const { return number >= 1 && number < filePages_; }

  void orderForSplit(TGIS_RTreePage& page);
  void split(TGIS_RTreePage& page);
  void propagate(TGIS_RTreePage page);
  void deleteFromPage(TGIS_RTreePage& page, int32_t index);

  std::string path_;
  bool memory_ = false;
  bool readOnly_ = false;
  double date_ = 0;
  int fd_ = -1;

  // Header image.
  int32_t version_ = GIS_RTREE_VERSION;
  int32_t subversion_ = GIS_RTREE_SUBVERSION;
  int32_t mark_ = 0;
  int32_t pageCount_ = 0;
  int32_t entries_ = 0;
  int32_t freeHead_ = 0;
  int32_t root_ = 0;
  bool headerChanged_ = false;

  // Pages present in the file (or the memory array), free ones included.
  int32_t filePages_ = 0;
  std::vector<uint8_t> memPages_;  // a memory index's pages, one after another
  size_t cachePages_ = GIS_RTREE_CACHE_PAGES;
  std::list<Slot> cache_;  // most recent first
  // The writer's file mapped for reading (pages not in the cache).
  uint8_t* map_ = nullptr;
  size_t mapBytes_ = 0;
  std::unordered_map<int32_t, std::list<Slot>::iterator> cacheIndex_;

  // Search state.
  std::vector<Frame> stack_;
  TGIS_Extent searchExtent_{};
  int32_t searchUid_ = -1;
  std::vector<uint32_t> visited_;
  uint32_t visitStamp_ = 0;
  TGIS_RTreePage work_;
  int64_t pageReads_ = 0;
};
