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
// opens it meanwhile gets a read-only index. In memory the tree is an array
// of decoded pages (the boxes of a page as four arrays of doubles, so that a
// window is tested against a whole page at once), filled from the file as
// pages are first needed. A changed page reaches the file after the file was
// marked dirty: when enough pages changed, on Commit and on close, so the
// file's bytes are the same as with one write per change and a file left by
// a crash reads as dirty and is rebuilt.
//
// A full page splits seven and seven; its entries are first ordered along
// the axis whose halves overlap least, so that the two pages lie apart and
// a window reads only the pages along its answer.
//
// An index built in one go (BeginBulk, the inserts, EndBulk) is packed
// instead: the entries are tiled into full pages by position (sorted into
// vertical slices by x, each slice into pages by y), and those pages into
// the levels above the same way. The pages are ordinary pages of the same
// file format; later inserts and deletes work on them as on any other.
#pragma once

#include <bit>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisDefs.h"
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
// Changed pages a file index holds before it writes them out.
constexpr size_t GIS_RTREE_CACHE_PAGES = 65536;
// Entries a packed page holds: a full page at rest.
constexpr int32_t GIS_RTREE_PACK_ITEMS = GIS_RTREE_MAX_ITEMS - 1;

struct TGIS_RTreePage {
  int32_t Kind = GIS_RTREE_KIND_LEAF;
  int32_t Count = 0;
  TGIS_RTreeItem Items[GIS_RTREE_MAX_ITEMS];
  int32_t Number = 0;
  // Page numbers from the root down to the parent (the parent on top).
  TGIS_StackInteger Path;

  bool getIsFull() const { return Count >= GIS_RTREE_MAX_ITEMS; }
  bool getIsHalfFull() const { return Count < GIS_RTREE_HALF_ITEMS; }
  bool getIsRoot() const { return Path.IsEmpty(); }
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
  int32_t FindNext() {
    // The usual step, inline: the next hit in the leaf on top of the walk.
    if (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.leaf && f.hits) {
        const int32_t i = std::countr_zero(f.hits);
        f.hits &= f.hits - 1;
        f.last = i;
        if (i < f.node->Count) return f.node->Value[i];
      }
    }
    return findNextStep();
  }
  bool IsEmpty() const { return getEntryCount() < 1; }
  void Commit(bool flag);
  void Clear();

  // A build in one go: from BeginBulk the inserts are only collected; EndBulk
  // (or any other call that reads or changes the tree) packs them when the
  // index was empty, else inserts them one by one in their order. Entries
  // still collected when the index is destroyed or cleared are dropped, as
  // an unfinished build that was never committed.
  void BeginBulk();
  void EndBulk();
  // Packs the entries into an empty index (the same as BeginBulk, the
  // inserts, EndBulk).
  void Pack(const std::vector<TGIS_RTreeItem>& items);

  bool getReadOnly() const { return readOnly_; }
  bool getIsMemory() const { return memory_; }
  const std::string& getPath() const { return path_; }
  // The index file's date as GisFileAge gives it (days since 1899-12-30),
  // taken when the file was opened or made; 0 for a memory index.
  double getDate() const { return date_; }
  int32_t getPageCount() const { return pageCount_; }
  int32_t getEntryCount() const { return entries_ + int32_t(pending_.size()); }
  int32_t getRoot() const { return root_; }
  int32_t getFreePage() const { return freeHead_; }
  // Node pages read so far (the search counts each page it enters once).
  int64_t getPageReads() const { return pageReads_; }
  // A node page as stored (tests and tools).
  TGIS_RTreePage ReadPage(int32_t number);

  // Changed pages held before they are written; 0 writes every change at
  // once (the plain path, which must leave the same file).
  void setCachePages(size_t pages);

  // Tests a page's boxes against a window one at a time instead of two by
  // two with vector instructions (tests run both; the answers are the same).
  static void setPlainSearch(bool plain);
  static bool getPlainSearch() { return plainSearch_; }

  // The outward padding every stored or deleted extent gets.
  static TGIS_Extent PadExtent(const TGIS_Extent& extent);

private:
  // A page as held in memory: the file's fields, the boxes by coordinate.
  // Slots past the count are zero. A free page keeps its link in Kind.
  struct Node {
    int32_t Kind;
    int32_t Count;
    double XMin[GIS_RTREE_MAX_ITEMS];
    double YMin[GIS_RTREE_MAX_ITEMS];
    double XMax[GIS_RTREE_MAX_ITEMS];
    double YMax[GIS_RTREE_MAX_ITEMS];
    int32_t Value[GIS_RTREE_MAX_ITEMS];
  };
  static_assert(sizeof(Node) == GIS_RTREE_PAGE_SIZE);
  static constexpr int32_t BLOCK_BITS = 8;  // pages per block of the page store: 256
  static constexpr size_t SMALL_BLOCKS = 8;  // blocks made one by one before the arenas
  static constexpr size_t HUGE_PAGE = size_t(2) << 20;
  static constexpr size_t ARENA_BYTES = 8 * HUGE_PAGE;  // 64 blocks
  enum : uint8_t { PAGE_ABSENT = 0, PAGE_CLEAN = 1, PAGE_DIRTY = 2 };
  struct Frame {
    const Node* node;
    uint32_t hits;  // entries that meet the window and are not visited yet
    int32_t page;
    int32_t last;   // entry returned or entered last
    bool leaf;
  };

  void open();
  void initialise();
  void close();
  void readHeader(uint8_t* buf);
  void writeHeader();
  void setMark(int32_t mark);
  void markDirty() { setMark(0); }

  // The page store: pages in blocks that never move, loaded on first use.
  void resetStore();
  void growStore(int32_t pages);
  Node& slot(int32_t number) {
    return blocks_[size_t(number) >> BLOCK_BITS][size_t(number) & ((1u << BLOCK_BITS) - 1)];
  }
  // A page ready to read; throws Damaged for a number outside the file.
  const Node& node(int32_t number) {
    if (!validPage(number)) throwDamaged();
    if (state_[size_t(number)] == PAGE_ABSENT) load(number);
    return slot(number);
  }
  Node& nodeForWrite(int32_t number);  // loaded; changed() after the change
  void changed(int32_t number);
  void load(int32_t number);
  void flush();
  static void encode(const Node& node, uint8_t* page);
  void writeBlocks(int32_t first, int32_t count, const uint8_t* buf);
  [[noreturn]] void fail() const;
  [[noreturn]] static void throwDamaged();

  int32_t findNextStep();
  uint32_t hitsOf(const Node& n) const;
  void prefetchChildren(const Node& n, uint32_t hits);
  void readPage(int32_t number, TGIS_RTreePage& page);
  void writePage(const TGIS_RTreePage& page);
  int32_t pageAssign(bool asRoot);
  void pageFree(int32_t number);
  bool validPage(int32_t number) const { return number >= 1 && number < filePages_; }

  void settleBulk();
  void pack(std::vector<TGIS_RTreeItem>& level);
  void insertPadded(const TGIS_RTreeItem& item);
  void orderForSplit(TGIS_RTreePage& page);
  void split(TGIS_RTreePage& page);
  void propagate(TGIS_RTreePage page);
  void deleteFromPage(TGIS_RTreePage& page, int32_t index);

  static bool plainSearch_;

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

  // Pages present in the file (or memory), free ones included; the first
  // diskPages_ of them are read from the file when first used.
  int32_t filePages_ = 0;
  int32_t diskPages_ = 0;
  // Blocks of a large store are cut from arenas of whole huge pages (far
  // fewer page faults and address-translation misses); the first blocks
  // stay ordinary allocations, so a small index costs no more than it needs.
  struct ArenaFree {
    size_t bytes;
    void operator()(void* p) const;
  };
  std::vector<Node*> blocks_;
  std::vector<std::unique_ptr<Node[]>> smallBlocks_;
  std::vector<std::unique_ptr<void, ArenaFree>> arenas_;
  size_t arenaBlocksLeft_ = 0;
  std::vector<uint8_t> state_;   // PAGE_* of each page
  std::vector<int32_t> dirty_;   // pages changed since the last write-out
  size_t cachePages_ = GIS_RTREE_CACHE_PAGES;

  // A build in one go: entries (padded) waiting to be packed.
  bool bulk_ = false;
  std::vector<TGIS_RTreeItem> pending_;

  // Search state.
  std::vector<Frame> stack_;
  TGIS_Extent searchExtent_{};
  int32_t searchUid_ = -1;
  std::vector<uint32_t> visited_;
  uint32_t visitStamp_ = 0;
  TGIS_RTreePage work_;
  int64_t pageReads_ = 0;
};
