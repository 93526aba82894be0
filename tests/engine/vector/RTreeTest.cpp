// The paged R-tree: file layout, splits, free pages, reopening, read-only
// fallback, damaged files, and window answers against a brute-force scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisRTree.h"

namespace {

// Removes any file left at the path by an earlier run, so each test that opens it starts a new
// index instead of reopening old bytes.
std::string tempPath(const char* name) {
  const std::string p = ::testing::TempDir() + "/" + name;
  std::remove(p.c_str());
  return p;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::vector<uint8_t>& d) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
}

// Reads a native-endian 32-bit word at any byte offset; memcpy avoids an unaligned pointer cast.
// The offsets used below follow the page layout the tests read: page p starts at p*512, with its
// kind at +0, its entry count at +4, and entry i at +8+36*i (four doubles of box, then a 32-bit
// value at +32).
int32_t word(const std::vector<uint8_t>& d, size_t at) {
  int32_t v;
  std::memcpy(&v, &d[at], 4);
  return v;
}
void setWord(std::vector<uint8_t>& d, size_t at, int32_t v) { std::memcpy(&d[at], &v, 4); }

// Drives the FindFirst/FindNext cursor until it returns a negative uid. A uid returned twice is
// reported as a failure, and the loop stops past a million results so that a tree whose pages loop
// cannot hang the test.
std::set<int32_t> findAll(TGIS_RTree& t, const TGIS_Extent& e, int32_t uid = -1) {
  std::set<int32_t> r;
  for (int32_t u = t.FindFirst(e, uid); u >= 0; u = t.FindNext()) {
    EXPECT_TRUE(r.insert(u).second) << "uid " << u << " returned twice";
    if (r.size() > 1000000) break;
  }
  return r;
}

}  // namespace

TEST(RTree, NewFileIsHeaderAndEmptyRoot) {
  const std::string path = tempPath("new.rtree");
  { TGIS_RTree t(path); }
  // The index was destroyed inside the braces above, so the file is read only after it is closed.
  const auto d = readFile(path);
  // A new file is two 512-byte pages: the header at page 0 and the root leaf at page 1.
  ASSERT_EQ(d.size(), 1024u);
  EXPECT_EQ(word(d, 0), 0x04407AAD);
  EXPECT_EQ(word(d, 4), 6);
  EXPECT_EQ(word(d, 8), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[12])), "RodadUVO QE6 RTree");
  // Every committed file in these tests holds 73 here; the reopen test shows it reads 0 while
  // changes are pending, and FileWalk refuses a file without it.
  EXPECT_EQ(word(d, 268), 73);
  EXPECT_EQ(word(d, 272), 2);  // pages in use
  EXPECT_EQ(word(d, 276), 0);  // entries
  EXPECT_EQ(word(d, 280), 0);  // free list
  EXPECT_EQ(word(d, 284), 1);  // root
  // Kind 2 marks a leaf and kind 1 an internal page; word 516 is the root's entry count.
  EXPECT_EQ(word(d, 512), 2);  // root is a leaf
  EXPECT_EQ(word(d, 516), 0);
  EXPECT_TRUE(std::all_of(d.begin() + 288, d.begin() + 512, [](uint8_t b) { return b == 0; }));
}

// Thirteen entries fill a leaf, and the fourteenth splits it seven and seven: page 1 keeps the
// first seven, new page 2 takes the rest, and a new internal root is made at page 3 with one entry
// per leaf.
TEST(RTree, FourteenthEntrySplitsTheRootLeaf) {
  TGIS_RTree t("");
  for (int i = 1; i <= 13; ++i) t.Insert({double(i), 0, double(i), 1}, i);
  EXPECT_EQ(t.getRoot(), 1);
  t.Insert({14, 0, 14, 1}, 14);
  EXPECT_EQ(t.getRoot(), 3);
  const TGIS_RTreePage root = t.ReadPage(3);
  EXPECT_EQ(root.Kind, 1);
  ASSERT_EQ(root.Count, 2);
  EXPECT_EQ(root.Items[0].Value, 1);
  EXPECT_EQ(root.Items[1].Value, 2);
  EXPECT_EQ(t.ReadPage(1).Count, 7);
  EXPECT_EQ(t.ReadPage(2).Count, 7);
  EXPECT_EQ(t.ReadPage(2).Items[0].Value, 8);  // positional: entries 7..13 moved
  // The boxes lie at x = 1..14, so a spatial split leaves halves that do not overlap: the left
  // leaf's box ends before the right one's begins.
  EXPECT_LT(root.Items[0].Extent.XMax, root.Items[1].Extent.XMin);
  // The page count includes the header: header, two leaves and the root.
  EXPECT_EQ(t.getPageCount(), 4);
  EXPECT_EQ(findAll(t, {0, 0, 100, 100}).size(), 14u);
  // A box contained by an entry's box goes before it in the leaf.
  TGIS_RTree c("");
  // Although it is inserted second, the small box lying inside the first box ends up at slot 0.
  c.Insert({0, 0, 10, 10}, 1);
  c.Insert({2, 2, 3, 3}, 2);
  EXPECT_EQ(c.ReadPage(1).Items[0].Value, 2);
}

TEST(RTree, FreedPageIsReused) {
  TGIS_RTree t("");
  for (int i = 1; i <= 14; ++i) t.Insert({double(i), 0, double(i), 1}, i);
  // Empty the second leaf (entries 8..14).
  for (int i = 8; i <= 14; ++i) ASSERT_TRUE(t.Delete({double(i), 0, double(i), 1}, i));
  // Emptying page 2 puts it on the free list and drops it from the pages in use. The root keeps
  // only its entry for page 1.
  EXPECT_EQ(t.getFreePage(), 2);
  EXPECT_EQ(t.getPageCount(), 3);
  EXPECT_EQ(t.ReadPage(3).Count, 1);
  // Deleting a pair that is no longer stored returns false rather than throwing.
  EXPECT_FALSE(t.Delete({8, 0, 8, 1}, 8));
  // Fill the first leaf until it splits: the new page is the freed one.
  for (int i = 15; i <= 21; ++i) t.Insert({1, 0, 1, 1}, i);
  // Seven more entries bring leaf 1 to fourteen. Its split takes page 2 back off the free list
  // instead of growing the file, which leaves the list empty.
  EXPECT_EQ(t.getFreePage(), 0);
  EXPECT_EQ(t.ReadPage(3).Count, 2);
  EXPECT_EQ(t.ReadPage(3).Items[1].Value, 2);
  // Fourteen entries remain: 1..7 and 15..21.
  EXPECT_EQ(findAll(t, {-10, -10, 100, 100}).size(), 14u);
}

TEST(RTree, PaddingAndUidFilter) {
  TGIS_RTree t("");
  t.Insert({-1000, 5, -1000, 5}, 3);
  t.Insert({0.5, 0, 2, 0}, 5);
  const TGIS_RTreeItem it = t.ReadPage(1).Items[0];
  // Stored boxes are widened. A point at x = -1000 grows by 1e-9 on each side, y = 5 by 1e-12, and
  // x = 0.5 by 0.5e-12.
  EXPECT_EQ(it.Extent.XMin, -1000 - 1e-9);
  EXPECT_EQ(it.Extent.XMax, -1000 + 1e-9);
  EXPECT_EQ(it.Extent.YMin, 5 - 1e-12);
  EXPECT_EQ(t.ReadPage(1).Items[1].Extent.XMin, 0.5 - 0.5e-12);
  // Given a uid, the search skips other uids: uid 3 also lies in the window, but only 5 is
  // returned before the cursor ends.
  EXPECT_EQ(t.FindFirst({-2000, -10, 10, 10}, 5), 5);
  EXPECT_EQ(t.FindNext(), -1);
  // This window reaches only uid 3's box, so a search filtered to uid 5 finds nothing.
  EXPECT_EQ(t.FindFirst({-2000, -10, -999, 10}, 5), -1);
  // The window's XMin equals the box's XMax of 2, and both have zero height at y = 0, so boxes
  // that only touch still meet.
  EXPECT_EQ(t.FindFirst({2, 0, 3, 0}), 5);  // touching edges meet
}

TEST(RTree, RandomInsertsAndDeletesMatchBruteForce) {
  std::mt19937_64 rng(20261212);
  std::uniform_real_distribution<double> pos(0, 1000), size(0, 10);
  for (const bool onFile : {false, true}) {
    SCOPED_TRACE(onFile ? "file" : "memory");
    // An empty path gives an index held in memory; a path gives one kept on file.
    const std::string path = onFile ? tempPath("random.rtree") : "";
    const int ops = onFile ? 30000 : 100000;
    TGIS_RTree t(path);
    std::vector<std::pair<TGIS_Extent, int32_t>> live;
    int32_t next = 1;
    for (int i = 0; i < ops; ++i) {
      // On average there are two inserts per delete. A delete needs both the exact box and the uid
      // it was inserted with.
      if (live.empty() || rng() % 3 != 0) {
        const double x = pos(rng), y = pos(rng);
        const TGIS_Extent e{x, y, x + size(rng), y + size(rng)};
        t.Insert(e, next);
        live.push_back({e, next++});
      } else {
        const size_t k = rng() % live.size();
        ASSERT_TRUE(t.Delete(live[k].first, live[k].second));
        // Swap-remove keeps `live` equal to the index's contents without preserving order.
        live[k] = live.back();
        live.pop_back();
      }
    }
    EXPECT_EQ(t.getEntryCount(), int32_t(live.size()));
    // On file, the index is committed before the window checks, so the searches also run on a
    // committed index.
    if (onFile) t.Commit(true);
    for (int w = 0; w < 200; ++w) {
      const double x = pos(rng), y = pos(rng), s = 5 + 50 * (w % 4);
      const TGIS_Extent win{x, y, x + s, y + s};
      std::set<int32_t> want;
      for (const auto& [e, uid] : live)
        if (e.XMin <= win.XMax && win.XMin <= e.XMax && e.YMin <= win.YMax && win.YMin <= e.YMax)
          want.insert(uid);
      ASSERT_EQ(findAll(t, win), want) << "window " << w;
    }
  }
}

TEST(RTree, CacheLeavesTheSameFile) {
  // The same inserts and deletes with a cache and with every change written
  // at once (and with a cache too small for the tree) give the same bytes.
  std::vector<std::vector<uint8_t>> files;
  // Three settings are run: the default cache size, no cache (every change written at once), and a
  // cache of three pages, far fewer than this tree needs.
  for (const size_t cache : {size_t(GIS_RTREE_CACHE_PAGES), size_t(0), size_t(3)}) {
    const std::string path = tempPath("cache.rtree");
    {
      TGIS_RTree t(path);
      t.setCachePages(cache);
      // The same seed in each run gives identical operations, so any byte difference comes from
      // caching.
      std::mt19937_64 rng(5);
      std::uniform_real_distribution<double> pos(0, 100);
      std::vector<std::pair<TGIS_Extent, int32_t>> live;
      for (int i = 1; i <= 3000; ++i) {
        const double x = pos(rng), y = pos(rng);
        live.push_back({{x, y, x + 1, y + 1}, i});
        t.Insert(live.back().first, i);
        if (i % 3 == 0) {
          const size_t k = rng() % live.size();
          ASSERT_TRUE(t.Delete(live[k].first, live[k].second));
          live.erase(live.begin() + long(k));
        }
      }
      // Commit(true) writes everything out before the index closes and the file is read.
      t.Commit(true);
    }
    files.push_back(readFile(path));
  }
  // This keeps the comparison from passing on trivially small files: 100000 bytes is about 195
  // pages.
  EXPECT_GT(files[0].size(), 100000u);
  EXPECT_EQ(files[0], files[1]);
  EXPECT_EQ(files[0], files[2]);
}

TEST(RTree, SmallWindowsReadFewPages) {
  // Halves that split by insertion order overlap each other everywhere, and
  // a window then reads most of the tree; spatial halves keep it to the
  // pages along the answer.
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> pos(0, 1000), size(0, 5);
  TGIS_RTree t("");
  for (int i = 1; i <= 50000; ++i) {
    const double x = pos(rng), y = pos(rng);
    t.Insert({x, y, x + size(rng), y + size(rng)}, i);
  }
  // The page-read counter is cumulative, so the reads made during the build are subtracted.
  const int64_t before = t.getPageReads();
  long hits = 0;
  for (int w = 0; w < 100; ++w) {
    const double x = pos(rng), y = pos(rng);
    hits += long(findAll(t, {x, y, x + 10, y + 10}).size());
  }
  const double perWindow = double(t.getPageReads() - before) / 100;
  // A 10 by 10 window over a 1000 by 1000 field holds few boxes, so a spatially split tree should
  // read far fewer than its pages.
  EXPECT_LT(perWindow, 60) << "hits per window " << hits / 100.0;  // ~7000 pages in the tree
}

TEST(RTree, ReopenKeepsCommittedAndRebuildsDirty) {
  const std::string path = tempPath("reopen.rtree");
  {
    TGIS_RTree t(path);
    for (int i = 1; i <= 100; ++i) t.Insert({double(i), 0, double(i), 1}, i);
    t.Commit(true);
  }
  {
    TGIS_RTree t(path);
    EXPECT_EQ(t.getEntryCount(), 100);
    // Boxes at x = 10 through 20 inclusive meet the window: eleven of them.
    EXPECT_EQ(findAll(t, {10, 0, 20, 1}).size(), 11u);
    t.Insert({500, 500, 501, 501}, 101);  // left dirty
    const auto d = readFile(path);
    // The first change after opening marks the file dirty on disk at once, before any commit.
    EXPECT_EQ(word(d, 268), 0);
  }
  {
    TGIS_RTree t(path);
    // Opening a dirty file discards its contents and starts an empty index; the file is cut back
    // to the header and an empty root (1024 bytes).
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_EQ(t.FindFirst({0, 0, 1000, 1000}), -1);
  }
  EXPECT_EQ(std::filesystem::file_size(path), 1024u);
}

TEST(RTree, SecondOpenerReadsOnly) {
  const std::string path = tempPath("shared.rtree");
  TGIS_RTree writer(path);
  writer.Insert({1, 1, 2, 2}, 1);
  writer.Commit(true);
  // The writer still holds the file, so the second opener falls back to read-only.
  TGIS_RTree reader(path);
  EXPECT_TRUE(reader.getReadOnly());
  EXPECT_EQ(reader.FindFirst({0, 0, 5, 5}), 1);
  // An insert on the read-only index does not throw and changes nothing: the count stays 1.
  reader.Insert({3, 3, 4, 4}, 2);
  EXPECT_FALSE(reader.Delete({1, 1, 2, 2}, 1));
  EXPECT_EQ(reader.getEntryCount(), 1);
}

TEST(RTree, OpeningChecksTheHeader) {
  const std::string path = tempPath("header.rtree");
  { TGIS_RTree t(path); }
  const auto good = readFile(path);
  struct Case {
    const char* name;
    size_t at;
    int32_t value;
    std::string error;  // empty: opens and is rebuilt
  };
  // Each case changes one word of a good new file: the magic at 0, the version at 4, the
  // subversion at 8, the free list at 280 and the root at 284.
  const Case cases[] = {
      {"bad magic", 0, 1234, GIS_RS_ERR_FILEBADFORMAT},
      {"newer version", 4, 7, GIS_RS_ERR_FILENEWERVERSION},
      {"older subversion", 8, 1, ""},
      {"older version", 4, 5, ""},
      {"root past the file", 284, 9, GIS_RS_ERR_FILEBADFORMAT},
      {"root is the header", 284, 0, GIS_RS_ERR_FILEBADFORMAT},
      {"free list past the file", 280, 77, GIS_RS_ERR_FILEBADFORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = good;
    setWord(d, c.at, c.value);
    writeFile(path, d);
    // An older version or subversion is accepted, but its contents are not kept: the index opens
    // empty with the root at page 1.
    if (c.error.empty()) {
      TGIS_RTree t(path);
      EXPECT_TRUE(t.IsEmpty());
      EXPECT_EQ(t.getRoot(), 1);
    } else {
      try {
        TGIS_RTree t(path);
        ADD_FAILURE() << "opened";
      } catch (const EGIS_Exception& e) {
        // Only the first four characters of the exception message are compared with the resource
        // constant.
        EXPECT_EQ(std::string(e.what()).substr(0, 4), c.error.substr(0, 4));
      }
    }
  }
  // A 1000-byte file is not a whole number of 512-byte pages and is refused.
  auto odd = good;
  odd.resize(1000);
  writeFile(path, odd);
  EXPECT_THROW(TGIS_RTree t(path), EGIS_Exception);
}

TEST(RTree, DamagedTreesEndTheWalk) {
  // A uid stored twice in one leaf is returned twice, then the walk ends.
  TGIS_RTree dup("");
  // Inserting the same box and uid twice stores two entries; nothing removes the duplicate.
  dup.Insert({1, 1, 2, 2}, 4);
  dup.Insert({1, 1, 2, 2}, 4);
  EXPECT_EQ(dup.FindFirst({0, 0, 3, 3}), 4);
  EXPECT_EQ(dup.FindNext(), 4);
  EXPECT_EQ(dup.FindNext(), -1);
  // Each Delete removes one of the two copies.
  EXPECT_TRUE(dup.Delete({1, 1, 2, 2}, 4));
  EXPECT_TRUE(dup.Delete({1, 1, 2, 2}, 4));
  EXPECT_TRUE(dup.IsEmpty());

  // Committed files whose internal pages loop back or overflow.
  const std::string path = tempPath("damaged.rtree");
  {
    TGIS_RTree t(path);
    for (int i = 1; i <= 40; ++i) t.Insert({double(i), 0, double(i), 1}, i);
    t.Commit(true);
  }
  const auto good = readFile(path);
  const int32_t root = word(good, 284);
  // With 40 entries the root is internal (kind 1), so the cases below damage links between pages.
  ASSERT_EQ(word(good, size_t(root) * 512), 1);
  struct Case {
    const char* name;
    size_t at;
    int32_t value;
    bool insertFails;  // the insert goes down the damaged entry
  };
  // r is the root's byte offset. r+8+32 is the first entry's child page, r+8+36+32 the second
  // entry's child, r+4 the entry count, and r the kind.
  const size_t r = size_t(root) * 512;
  const Case cases[] = {
      {"child is the root", r + 8 + 32, root, true},
      {"child is the header", r + 8 + 32, 0, true},
      {"child past the file", r + 8 + 32, 1 << 20, true},
      {"entry count overflows the page", r + 4, 200, true},
      {"unknown kind", r, 9, true},
      {"second child equals the first", r + 8 + 36 + 32, word(good, r + 8 + 32), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = good;
    setWord(d, c.at, c.value);
    writeFile(path, d);
    TGIS_RTree t(path);
    int n = 0;
    // A damaged link must end the walk rather than repeat entries: at most the 40 stored uids may
    // come back. The cap of 1000 keeps a looping walk short if it does not end.
    for (int32_t u = t.FindFirst({-100, -100, 100, 100}); u >= 0 && n < 1000; u = t.FindNext()) ++n;
    EXPECT_LE(n, 40);
    // Where the insert's path reaches the damage it must throw EGIS_Exception instead of writing;
    // the duplicated second child is not required to fail.
    if (c.insertFails) {
      EXPECT_THROW(t.Insert({1, 0, 1, 1}, 99), EGIS_Exception);
    }
  }
}

TEST(RTree, ClearEmptiesTheFile) {
  const std::string path = tempPath("clear.rtree");
  TGIS_RTree t(path);
  for (int i = 1; i <= 50; ++i) t.Insert({double(i), 0, double(i), 1}, i);
  t.Clear();
  EXPECT_TRUE(t.IsEmpty());
  // Clear empties the index but keeps it on its file rather than switching to memory, and it still
  // accepts inserts afterwards.
  EXPECT_FALSE(t.getIsMemory());
  t.Insert({1, 1, 1, 1}, 1);
  EXPECT_EQ(t.FindFirst({0, 0, 2, 2}), 1);
}

namespace {

// Gives the expected answer for a window. Each box is padded with PadExtent, as the index stores
// it, so boxes that meet the window only within the padding count too. The uid filter matches
// FindFirst's, where a negative uid means any.
std::set<int32_t> bruteForce(const std::vector<std::pair<TGIS_Extent, int32_t>>& live,
                             const TGIS_Extent& win, int32_t uid = -1) {
  std::set<int32_t> r;
  for (const auto& [e, u] : live) {
    const TGIS_Extent p = TGIS_RTree::PadExtent(e);
    if (p.XMin <= win.XMax && win.XMin <= p.XMax && p.YMin <= win.YMax && win.YMin <= p.YMax &&
        (uid < 0 || uid == u))
      r.insert(u);
  }
  return r;
}

// An index file walked the way the format describes it, straight from its
// bytes: one page at a time, a stack of (page, entry to resume at). Checks
// the layout on the way (kinds, counts, parent boxes that enclose their
// children, every page reached once) and returns the uids that meet win.
struct FileWalk {
  std::vector<uint8_t> d;
  // Empty after a walk that met no layout fault; otherwise it names the check that failed.
  std::string fault;
  // Counts the distinct pages entered by the last find.
  int32_t pagesReached = 0;

  double real(size_t at) const {
    double v;
    std::memcpy(&v, &d[at], 8);
    return v;
  }
  // Entry i's box is stored as XMin, YMin, XMax, YMax at the start of the entry.
  TGIS_Extent box(int32_t page, int32_t i) const {
    const size_t e = size_t(page) * 512 + 8 + size_t(i) * 36;
    return {real(e), real(e + 8), real(e + 16), real(e + 24)};
  }
  // A multiset is returned so that a uid reached twice shows up as extra size instead of
  // collapsing.
  std::multiset<int32_t> find(const TGIS_Extent& win) {
    std::multiset<int32_t> r;
    fault.clear();
    pagesReached = 0;
    // The file is refused if it is shorter than two pages, is not whole pages, has the wrong
    // magic, or lacks the 73 that committed files carry.
    if (d.size() < 1024 || d.size() % 512 != 0 || word(d, 0) != 0x04407AAD || word(d, 268) != 73) {
      fault = "header";
      return r;
    }
    const int32_t pages = int32_t(d.size() / 512);
    std::vector<int> seen(size_t(pages), 0);
    struct At {
      int32_t page, next;
    };
    // The walk starts at the root named by header word 284, at entry 0.
    std::vector<At> stack{{word(d, 284), 0}};
    while (!stack.empty()) {
      // A frame resumes from a.next, so after a child is finished the parent continues with the
      // entry after the one it descended into.
      At& a = stack.back();
      const int32_t p = a.page;
      // Page 0 is the header and is never a tree page.
      if (p < 1 || p >= pages) {
        fault = "page number";
        return r;
      }
      // A page is counted only when its frame starts and only the first time it is seen, so
      // resuming a frame or reaching the same page twice does not count again.
      if (a.next == 0 && seen[size_t(p)]++ == 0) ++pagesReached;
      const int32_t kind = word(d, size_t(p) * 512), count = word(d, size_t(p) * 512 + 4);
      // Thirteen is the most entries a page holds.
      if ((kind != 1 && kind != 2) || count < 0 || count > 13) {
        fault = "page " + std::to_string(p);
        return r;
      }
      bool down = false;
      for (int32_t i = a.next; i < count; ++i) {
        const TGIS_Extent b = box(p, i);
        // The resume point is saved before descending, so the return continues after this entry.
        a.next = i + 1;
        if (!(b.XMin <= win.XMax && win.XMin <= b.XMax && b.YMin <= win.YMax && win.YMin <= b.YMax))
          continue;
        const int32_t v = word(d, size_t(p) * 512 + 8 + size_t(i) * 36 + 32);
        if (kind == 2) {
          r.insert(v);
          continue;
        }
        // An internal entry's value is its child page. The walk goes depth-first: the child's
        // frame is pushed and this page's loop stops until the child is done.
        stack.push_back({v, 0});
        down = true;
        break;
      }
      // Only a page scanned to its end is popped.
      if (!down) stack.pop_back();
    }
    return r;
  }
  // Every internal entry's box is exactly the union of its child's boxes.
  bool boxesEnclose(int32_t page, int depth = 0) {
    // A leaf has no boxes below it to check.
    const int32_t kind = word(d, size_t(page) * 512), count = word(d, size_t(page) * 512 + 4);
    if (kind == 2) return true;
    // The depth cap ends the recursion on pages that loop. An internal page with no entries fails.
    if (depth > 64 || count < 1) return false;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t c = word(d, size_t(page) * 512 + 8 + size_t(i) * 36 + 32);
      const int32_t cc = word(d, size_t(c) * 512 + 4);
      if (cc < 1) return false;
      // The union starts from the child's first box and widens over the rest.
      TGIS_Extent u = box(c, 0);
      for (int32_t j = 1; j < cc; ++j) {
        const TGIS_Extent b = box(c, j);
        u = {std::min(u.XMin, b.XMin), std::min(u.YMin, b.YMin), std::max(u.XMax, b.XMax),
             std::max(u.YMax, b.YMax)};
      }
      const TGIS_Extent e = box(page, i);
      // Equality is exact: a parent box that only contains the union of its child's boxes still
      // fails.
      if (e.XMin != u.XMin || e.YMin != u.YMin || e.XMax != u.XMax || e.YMax != u.YMax) return false;
      if (!boxesEnclose(c, depth + 1)) return false;
    }
    return true;
  }
};

}  // namespace

TEST(RTree, PackedAndInsertBuiltTreesAnswerAlike) {
  // Sizes around the page (13 entries at rest) and the levels above it;
  // coordinates near zero (padding by the value) and far from it; boxes
  // stacked on one point.
  struct Case {
    const char* name;
    int n;
    double origin, span, size;
  };
  const Case cases[] = {
      {"one", 1, 0, 10, 1},           {"one page", 13, 0, 10, 1},
      {"one past a page", 14, 0, 10, 1}, {"two levels", 170, 0, 100, 2},
      {"three levels", 2200, -500, 1000, 5}, {"many", 40000, 0, 1000, 3},
      {"small coordinates", 3000, -1e-6, 2e-6, 1e-9}, {"far away", 3000, 1e7, 1000, 3},
      {"one point", 500, 5, 0, 0},
  };
  std::mt19937_64 rng(53);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uniform_real_distribution<double> pos(c.origin, c.origin + c.span), size(0, c.size);
    std::vector<std::pair<TGIS_Extent, int32_t>> live;
    for (int i = 1; i <= c.n; ++i) {
      const double x = pos(rng), y = pos(rng);
      live.push_back({{x, y, x + size(rng), y + size(rng)}, i});
    }
    // The same entries are loaded two ways: one by one, and collected between BeginBulk and
    // EndBulk to be packed.
    TGIS_RTree inserted(""), packed("");
    for (const auto& [e, u] : live) inserted.Insert(e, u);
    packed.BeginBulk();
    for (const auto& [e, u] : live) packed.Insert(e, u);
    // The count includes collected entries even before EndBulk.
    EXPECT_EQ(packed.getEntryCount(), c.n);
    packed.EndBulk();
    EXPECT_EQ(packed.getEntryCount(), c.n);
    // Packing must use no more pages than one-by-one insertion.
    EXPECT_LE(packed.getPageCount(), inserted.getPageCount());
    for (const bool plain : {false, true}) {
      // setPlainSearch is static and applies to every index. Each window is checked under both
      // settings, and the setting is reset to false after each case.
      TGIS_RTree::setPlainSearch(plain);
      for (int w = 0; w < 60; ++w) {
        // s is 0, 1/8, 1/4 or 3/8 of the span, so every fourth window is a single point.
        const double x = pos(rng), y = pos(rng), s = c.span * (w % 4) / 8;
        const TGIS_Extent win{x - s, y - s, x + s, y + s};
        const auto want = bruteForce(live, win);
        ASSERT_EQ(findAll(packed, win), want) << "window " << w << (plain ? ", plain" : "");
        ASSERT_EQ(findAll(inserted, win), want) << "window " << w << (plain ? ", plain" : "");
        // The uid is drawn between 1 and n, so it always names a stored entry.
        const int32_t uid = int32_t(rng() % uint64_t(c.n)) + 1;
        ASSERT_EQ(findAll(packed, win, uid), bruteForce(live, win, uid)) << "uid " << uid;
      }
    }
    TGIS_RTree::setPlainSearch(false);
  }
}

TEST(RTree, PackedTreeKeepsWorkingUnderEdits) {
  // A packed tree's full pages split on the next insert and empty pages go
  // to the free list: random inserts and deletes against a brute force.
  std::mt19937_64 rng(5353);
  std::uniform_real_distribution<double> pos(0, 1000), size(0, 8);
  for (const bool onFile : {false, true}) {
    SCOPED_TRACE(onFile ? "file" : "memory");
    const std::string path = onFile ? tempPath("packed-edits.rtree") : "";
    std::vector<std::pair<TGIS_Extent, int32_t>> live;
    std::vector<TGIS_RTreeItem> items;
    for (int i = 1; i <= 20000; ++i) {
      const double x = pos(rng), y = pos(rng);
      live.push_back({{x, y, x + size(rng), y + size(rng)}, i});
      items.push_back({live.back().first, i});
    }
    auto tree = std::make_unique<TGIS_RTree>(path);
    // Pack builds the tree from the whole list in one call.
    tree->Pack(items);
    tree->Commit(true);
    if (onFile) {  // reopened from the file
      tree.reset();
      tree = std::make_unique<TGIS_RTree>(path);
    }
    TGIS_RTree& t = *tree;
    // All 20000 packed entries survive, including the round trip through the file.
    ASSERT_EQ(t.getEntryCount(), 20000);
    int32_t next = 20001;
    for (int op = 0; op < 30000; ++op) {
      if (rng() % 2 == 0) {
        const double x = pos(rng), y = pos(rng);
        const TGIS_Extent e{x, y, x + size(rng), y + size(rng)};
        t.Insert(e, next);
        live.push_back({e, next++});
      } else {
        const size_t k = rng() % live.size();
        ASSERT_TRUE(t.Delete(live[k].first, live[k].second)) << "op " << op;
        live[k] = live.back();
        live.pop_back();
      }
    }
    EXPECT_EQ(t.getEntryCount(), int32_t(live.size()));
    for (int w = 0; w < 100; ++w) {
      const double x = pos(rng), y = pos(rng), s = 5 + 40 * (w % 3);
      const TGIS_Extent win{x, y, x + s, y + s};
      ASSERT_EQ(findAll(t, win), bruteForce(live, win)) << "window " << w;
    }
  }
}

TEST(RTree, PackedFileReadsBackPageByPage) {
  // A packed index on file: its bytes walked the way the format describes
  // (one page at a time, as the index has always read them) give the same
  // answers, reach every page in use once, and the index opens again as a
  // committed index with the same answers. Built through the bulk calls a
  // layer uses, over a file that held an edited tree before (free pages).
  const std::string path = tempPath("packed.rtree");
  std::mt19937_64 rng(535353);
  std::uniform_real_distribution<double> pos(0, 500), size(0, 4);
  {
    TGIS_RTree t(path);
    std::vector<TGIS_Extent> boxes;
    for (int i = 1; i <= 300; ++i) {
      const double x = pos(rng), y = pos(rng);
      boxes.push_back({x, y, x + 1, y + 1});
      t.Insert(boxes.back(), i);
    }
    for (int i = 1; i <= 300; ++i) ASSERT_TRUE(t.Delete(boxes[size_t(i - 1)], i));
    // Deleting all 300 entries leaves freed pages on the list, and they are committed with it.
    EXPECT_NE(t.getFreePage(), 0);
    t.Commit(true);
  }
  std::vector<std::pair<TGIS_Extent, int32_t>> live;
  {
    TGIS_RTree t(path);
    // The reopened index is empty although the file still holds the freed pages.
    ASSERT_TRUE(t.IsEmpty());
    t.BeginBulk();
    for (int i = 1; i <= 9000; ++i) {
      const double x = pos(rng), y = pos(rng);
      live.push_back({{x, y, x + size(rng), y + size(rng)}, i});
      t.Insert(live.back().first, i);
    }
    t.EndBulk();
    t.Commit(true);
  }
  FileWalk f;
  f.d = readFile(path);
  EXPECT_EQ(word(f.d, 276), 9000);
  // After the bulk build the free list is empty, and pages in use times 512 equals the file
  // length, so no page lies unused.
  EXPECT_EQ(word(f.d, 280), 0);
  EXPECT_EQ(int64_t(word(f.d, 272)) * 512, int64_t(f.d.size()));
  // Box enclosure is checked from the root named in the header.
  EXPECT_TRUE(f.boxesEnclose(word(f.d, 284)));
  // The whole tree: every entry once and every page in use reached.
  const auto all = f.find({-1e9, -1e9, 1e9, 1e9});
  EXPECT_EQ(f.fault, "");
  EXPECT_EQ(all.size(), 9000u);
  EXPECT_EQ(std::set<int32_t>(all.begin(), all.end()).size(), 9000u);
  // The header page is in use but never reached by the walk, hence the +1.
  EXPECT_EQ(f.pagesReached + 1, word(f.d, 272));
  TGIS_RTree again(path);
  EXPECT_EQ(again.getEntryCount(), 9000);
  for (int w = 0; w < 100; ++w) {
    const double x = pos(rng), y = pos(rng), s = 2 + 30 * (w % 3);
    const TGIS_Extent win{x, y, x + s, y + s};
    const auto want = bruteForce(live, win);
    const auto walked = f.find(win);
    ASSERT_EQ(f.fault, "");
    // The walk returns a multiset, so equal sizes also show that no uid came back twice.
    ASSERT_EQ(walked.size(), want.size()) << "window " << w;
    ASSERT_EQ(std::set<int32_t>(walked.begin(), walked.end()), want) << "window " << w;
    ASSERT_EQ(findAll(again, win), want) << "window " << w;
  }
}

TEST(RTree, BulkBuildFallsBackAndSettles) {
  struct Case {
    const char* name;
    int before;  // entries in the index before the bulk build
    bool queryMidway;
  };
  const Case cases[] = {
      {"empty index: packed", 0, false},
      {"index with entries: inserted one by one", 50, false},
      {"a search in the middle packs what was collected", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TGIS_RTree t("");
    std::vector<std::pair<TGIS_Extent, int32_t>> live;
    int32_t uid = 1;
    // The first `before` entries are inserted normally, before the bulk build starts.
    for (; uid <= c.before; ++uid) {
      live.push_back({{double(uid), 0, double(uid) + 1, 1}, uid});
      t.Insert(live.back().first, uid);
    }
    t.BeginBulk();
    for (int i = 0; i < 400; ++i, ++uid) {
      // uid % 97 and uid % 13 place the boxes on a small grid, so many of them overlap.
      live.push_back({{double(uid % 97), double(uid % 13), double(uid % 97) + 2, double(uid % 13) + 2}, uid});
      t.Insert(live.back().first, uid);
      if (c.queryMidway && i == 200) {
        // A search in the middle of the build must see every entry collected so far.
        EXPECT_EQ(findAll(t, {-10, -10, 1000, 1000}).size(), live.size());
      }
    }
    t.EndBulk();
    EXPECT_EQ(t.getEntryCount(), int32_t(live.size()));
    for (const TGIS_Extent win : {TGIS_Extent{-10, -10, 1000, 1000}, TGIS_Extent{10, 3, 20, 5},
                                  TGIS_Extent{50.5, 0, 50.5, 0}}) {
      // The last window is the point (50.5, 0); it meets only boxes whose x range covers 50.5.
      EXPECT_EQ(findAll(t, win), bruteForce(live, win));
    }
  }
  // Collected entries die with an index never finished: the file stays an
  // empty committed index.
  const std::string path = tempPath("unfinished.rtree");
  {
    TGIS_RTree t(path);
    t.BeginBulk();
    for (int i = 1; i <= 100; ++i) t.Insert({double(i), 0, double(i), 1}, i);
    // Collected entries count as contents even before EndBulk.
    EXPECT_FALSE(t.IsEmpty());
  }
  TGIS_RTree t(path);
  // The index was closed without EndBulk, so none of the collected entries reached the file.
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(std::filesystem::file_size(path), 1024u);
}
