// The layer's attribute value columns: every variant kind reads back as
// written, and a long random run of writes, rewrites and erasures over
// uids in every order agrees with a plain map (rows reused, out-of-order
// uids merged, replaced texts collected). The store's memory beneath.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/vector/GisFieldValues.h"
#include "engine/vector/GisLayerVector.h"

namespace {

// Same kind and the same value, doubles bit for bit.
void expectSame(const TGIS_Variant& a, const TGIS_Variant& b, const std::string& what) {
  ASSERT_EQ(int(a.VarType()), int(b.VarType())) << what;
  switch (a.VarType()) {
    case TGIS_VariantType::Empty:
    case TGIS_VariantType::Null: break;
    case TGIS_VariantType::Boolean: EXPECT_EQ(a.AsBoolean(), b.AsBoolean()) << what; break;
    case TGIS_VariantType::Integer:
    case TGIS_VariantType::Int64: EXPECT_EQ(a.AsInt64(), b.AsInt64()) << what; break;
    case TGIS_VariantType::Currency: EXPECT_EQ(a.AsCurrencyScaled(), b.AsCurrencyScaled()) << what; break;
    case TGIS_VariantType::Double:
    case TGIS_VariantType::Date:
      EXPECT_EQ(std::bit_cast<uint64_t>(a.AsDouble()), std::bit_cast<uint64_t>(b.AsDouble())) << what;
      break;
    case TGIS_VariantType::String: EXPECT_EQ(a.AsString(), b.AsString()) << what; break;
  }
}

}  // namespace

TEST(FieldValues, EveryKindReadsBackAsWritten) {
  const std::string withZero("a\0b", 3);
  const struct {
    const char* name;
    TGIS_Variant value;
  } cases[] = {
      {"null", TGIS_Variant::Null()},
      {"true", TGIS_Variant(true)},
      {"false", TGIS_Variant(false)},
      {"int min", TGIS_Variant(std::numeric_limits<int32_t>::min())},
      {"int max", TGIS_Variant(std::numeric_limits<int32_t>::max())},
      {"int64", TGIS_Variant(int64_t(-9007199254740993LL))},
      {"double", TGIS_Variant(0.1)},
      {"minus zero", TGIS_Variant(-0.0)},
      {"nan", TGIS_Variant(std::numeric_limits<double>::quiet_NaN())},
      {"denormal", TGIS_Variant(std::numeric_limits<double>::denorm_min())},
      {"currency", TGIS_Variant::CurrencyScaled(-123456789012LL)},
      {"date", TGIS_Variant::Date(45000.75)},
      {"empty text", TGIS_Variant(std::string())},
      {"text", TGIS_Variant("point 12")},
      {"text with a zero byte", TGIS_Variant(withZero)},
      {"long text", TGIS_Variant(std::string(100000, 'x'))},
      // Texts held in their slot, and the lengths where the length written
      // before a text takes one byte more.
      {"text of 1", TGIS_Variant("a")},
      {"text of 8", TGIS_Variant("12345678")},
      {"text of 8 with zero bytes", TGIS_Variant(std::string("\0\0x\0\0\0\0\0", 8))},
      {"text of 9", TGIS_Variant("123456789")},
      {"text of 127", TGIS_Variant(std::string(127, 'm'))},
      {"text of 128", TGIS_Variant(std::string(128, 'n'))},
      {"text of 16383", TGIS_Variant(std::string(16383, 'o'))},
      {"text of 16384", TGIS_Variant(std::string(16384, 'p'))},
  };
  TGIS_FieldValues v;
  int32_t index = 0;
  for (const auto& c : cases) v.Set(7, index++, c.value);
  index = 0;
  for (const auto& c : cases) expectSame(v.Get(7, index++), c.value, c.name);
  // Nothing written: Empty, for another uid, another field, a negative field.
  expectSame(v.Get(8, 0), TGIS_Variant(), "other uid");
  expectSame(v.Get(7, index), TGIS_Variant(), "other field");
  expectSame(v.Get(7, -1), TGIS_Variant(), "negative field");
  // An Empty written clears the slot; Null stays a value.
  v.Set(7, 1, TGIS_Variant());
  expectSame(v.Get(7, 1), TGIS_Variant(), "cleared");
  expectSame(v.Get(7, 0), TGIS_Variant::Null(), "null kept");
  // A text rewritten shorter and longer, across the slot's eight bytes.
  for (const std::string& t : {std::string(300, 'q'), std::string("short"), std::string(), std::string(9, 'r'),
                               std::string("12345678"), std::string(40, 's')}) {
    v.Set(9, 2, TGIS_Variant(t));
    expectSame(v.Get(9, 2), TGIS_Variant(t), "rewritten to " + std::to_string(t.size()));
  }
}

TEST(FieldValues, ColumnsKeepTheirValuesThroughEveryGrowthOfTheirFirstRows) {
  // A column's first rows live in a small block that is moved to a larger
  // one as rows come; each way of growing past its sizes (row by row, a
  // jump within it, a jump past all of it into later segments) keeps every
  // value written and leaves the rows never written Empty. The texts of
  // the second column fill the store's small first text block and go on
  // in pieces.
  const struct {
    const char* name;
    std::vector<int32_t> uids;  // written in this order, one row each
  } cases[] = {
      {"row by row", [] {
         std::vector<int32_t> u;
         for (int32_t i = 1; i <= 1100; ++i) u.push_back(i);
         return u;
       }()},
      {"jumps within the first rows", {1, 2, 17, 3, 33, 64, 65, 200, 511, 512, 513}},
      {"one jump past the first segment", {1, 2, 3, 900}},
      {"first row written last", {700, 5, 1}},
  };
  for (const auto& c : cases) {
    TGIS_FieldValues v;
    // The rows go to uids in the order written; a second column is written
    // only at every third uid, so that its rows lag behind the first's.
    for (size_t k = 0; k < c.uids.size(); ++k) {
      v.Set(c.uids[k], 0, TGIS_Variant(int32_t(c.uids[k] * 7)));
      if (k % 3 == 0) v.Set(c.uids[k], 1, TGIS_Variant(std::string(size_t(c.uids[k] % 40), char('a' + k % 26))));
    }
    for (size_t k = 0; k < c.uids.size(); ++k) {
      const std::string what = std::string(c.name) + ", uid " + std::to_string(c.uids[k]);
      expectSame(v.Get(c.uids[k], 0), TGIS_Variant(int32_t(c.uids[k] * 7)), what);
      expectSame(v.Get(c.uids[k], 1),
                 k % 3 == 0 ? TGIS_Variant(std::string(size_t(c.uids[k] % 40), char('a' + k % 26))) : TGIS_Variant(),
                 what);
      expectSame(v.Get(c.uids[k], 2), TGIS_Variant(), what);
      if (HasFailure()) return;
    }
    expectSame(v.Get(100000, 0), TGIS_Variant(), std::string(c.name) + ", a uid never written");
  }
}

TEST(FieldValues, ConsecutiveUidsAndEveryWayOfLeavingTheirRun) {
  // Uids written one after the other from the first row on are found
  // without a list; each case then breaks that run in one way (a gap, a
  // uid below, an erasure at either end or inside, an Empty written) and
  // writes on, and every uid reads what a plain map says, at the ends of
  // the integer range too.
  struct Step {
    char op;  // 's' set, 'e' erase, 'n' set Empty
    int32_t uid;
  };
  auto run = [](int32_t first, int32_t count) {
    std::vector<Step> s;
    for (int32_t k = 0; k < count; ++k) s.push_back({'s', int32_t(int64_t(first) + k)});
    return s;
  };
  auto join = [](std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const int32_t top = std::numeric_limits<int32_t>::max();
  const int32_t bottom = std::numeric_limits<int32_t>::min();
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"a run alone", run(1, 700)},
      {"a run from a negative uid", run(-5, 12)},
      {"a run up to the largest uid", run(top - 9, 10)},
      {"a run from the smallest uid", run(bottom, 10)},
      {"a gap, then a run again", join(run(1, 20), run(40, 20))},
      {"a uid below the first", join(run(10, 20), join({{'s', 3}}, run(30, 5)))},
      {"the first erased", join(run(1, 20), join({{'e', 1}}, run(21, 5)))},
      {"one inside erased, its row reused after a gap",
       join(run(1, 20), join({{'e', 7}}, join(run(21, 5), {{'s', 100}, {'s', 101}})))},
      {"the last erased, then it again", join(run(1, 20), {{'e', 20}, {'s', 20}, {'s', 21}})},
      {"a uid of the run written again", join(run(1, 20), {{'s', 5}, {'s', 21}})},
      {"Empty written inside and past the run", join(run(1, 20), {{'n', 4}, {'n', 30}, {'s', 21}})},
      {"an erasure just past the run", join(run(1, 20), {{'e', 21}, {'s', 21}, {'s', 22}})},
      {"an erasure far past the run", join(run(1, 20), {{'e', 25}, {'s', 21}, {'s', 22}})},
      {"everything erased, then a new run", join(join(run(1, 3), {{'e', 1}, {'e', 2}, {'e', 3}}), run(50, 4))},
  };
  for (const auto& c : cases) {
    TGIS_FieldValues v;
    std::map<std::pair<int32_t, int32_t>, TGIS_Variant> model;
    int k = 0;
    for (const Step& s : c.steps) {
      ++k;
      if (s.op == 'e') {
        v.Erase(s.uid);
        for (int32_t f = 0; f < 2; ++f) model.erase({s.uid, f});
        continue;
      }
      const int32_t f = k % 2;
      const TGIS_Variant x = s.op == 'n' ? TGIS_Variant()
                             : k % 3 == 0 ? TGIS_Variant(std::string(size_t(9 + k % 5), char('a' + k % 26)))
                                          : TGIS_Variant(int64_t(s.uid) * 3 + k);
      v.Set(s.uid, f, x);
      if (x.IsEmpty()) model.erase({s.uid, f});
      else model[{s.uid, f}] = x;
    }
    std::vector<int32_t> asked;
    for (const Step& s : c.steps)
      for (int64_t d = -1; d <= 1; ++d)
        if (int64_t(s.uid) + d >= bottom && int64_t(s.uid) + d <= top) asked.push_back(int32_t(s.uid + d));
    for (int32_t uid : asked)
      for (int32_t f = 0; f < 3; ++f) {
        auto it = model.find({uid, f});
        expectSame(v.Get(uid, f), it == model.end() ? TGIS_Variant() : it->second,
                   std::string(c.name) + ", uid " + std::to_string(uid) + " field " + std::to_string(f));
        if (HasFatalFailure()) return;
      }
  }
}

TEST(FieldValues, AgreesWithAPlainMapOverARandomRun) {
  // Phases: uids ascending (as an import), then descending and at random
  // (edits of a file's records), with erasures and texts rewritten often
  // enough that their garbage is collected several times.
  std::mt19937 rng(53);
  TGIS_FieldValues v;
  std::map<std::pair<int32_t, int32_t>, TGIS_Variant> model;
  auto valueFor = [&](int k) -> TGIS_Variant {
    switch (k % 5) {
      case 0: return TGIS_Variant(std::string(size_t(rng() % 300), char('a' + k % 26)));
      case 1: return TGIS_Variant(int32_t(rng()));
      case 2: return TGIS_Variant(double(rng()) / 7);
      case 3: return TGIS_Variant::Null();
      default: return TGIS_Variant(std::string(size_t(rng() % 20000), 'L'));
    }
  };
  auto set = [&](int32_t uid, int32_t field, int k) {
    const TGIS_Variant x = valueFor(k);
    v.Set(uid, field, x);
    model[{uid, field}] = x;
  };
  auto erase = [&](int32_t uid) {
    v.Erase(uid);
    for (auto it = model.lower_bound({uid, INT32_MIN}); it != model.end() && it->first.first == uid;)
      it = model.erase(it);
  };
  for (int32_t uid = 1; uid <= 3000; ++uid)
    for (int32_t f = 0; f < 3; ++f) set(uid, f, int(rng() % 5));
  for (int32_t uid = 6000; uid > 3000; uid -= 2) set(uid, int32_t(rng() % 4), int(rng() % 5));
  for (int step = 0; step < 60000; ++step) {
    const int32_t uid = int32_t(rng() % 9000) - 100;
    const int op = int(rng() % 10);
    if (op == 0) erase(uid);
    else set(uid, int32_t(rng() % 5), int(rng() % 5));
  }
  for (int32_t uid = 1; uid <= 3000; uid += 3) erase(uid);
  for (int32_t uid = -100; uid < 9000; ++uid)
    for (int32_t f = 0; f < 5; ++f) {
      auto it = model.find({uid, f});
      expectSame(v.Get(uid, f), it == model.end() ? TGIS_Variant() : it->second,
                 "uid " + std::to_string(uid) + " field " + std::to_string(f));
      if (HasFatalFailure()) return;
    }

  // Swap and Clear.
  TGIS_FieldValues other;
  other.Set(1, 0, TGIS_Variant("other"));
  v.Swap(other);
  expectSame(v.Get(1, 0), TGIS_Variant("other"), "swapped in");
  expectSame(v.Get(3002, 0), TGIS_Variant(), "swapped out");
  auto it = model.begin();
  expectSame(other.Get(it->first.first, it->first.second), it->second, "swapped away");
  other.Clear();
  expectSame(other.Get(it->first.first, it->first.second), TGIS_Variant(), "cleared");
  other.Set(2, 1, TGIS_Variant(int32_t(5)));
  expectSame(other.Get(2, 1), TGIS_Variant(int32_t(5)), "after clear");
}

// The store's memory: blocks of every size keep what is written to them
// while others come and go (from several threads at once), a block given
// back serves again, and long arrays keep their elements as they grow onto
// pages of their own.
TEST(StoreMemory, BlocksKeepTheirContentAcrossThreads) {
  auto work = [](uint32_t seed, bool& ok) {
    std::mt19937 rng(seed);
    struct Block {
      uint8_t* p;
      size_t size;
      uint8_t fill;
    };
    std::vector<Block> live;
    auto check = [&](const Block& b) {
      for (size_t i = 0; i < b.size; ++i)
        if (b.p[i] != b.fill) return false;
      return true;
    };
    ok = true;
    for (int step = 0; step < 20000 && ok; ++step) {
      if (!live.empty() && rng() % 3 == 0) {
        const size_t k = rng() % live.size();
        ok = check(live[k]);
        GisStoreBlockPut(live[k].p, live[k].size);
        live[k] = live.back();
        live.pop_back();
        continue;
      }
      // Sizes across every class, the largest and past it (the heap).
      const size_t size = rng() % 4 == 0 ? GIS_STORE_BLOCK_LARGEST + rng() % 3 - 1 : 1 + rng() % 600;
      auto* p = static_cast<uint8_t*>(GisStoreBlockGet(size));
      const Block b{p, size, uint8_t(rng())};
      std::memset(p, b.fill, size);
      live.push_back(b);
    }
    for (const Block& b : live) {
      ok = ok && check(b);
      GisStoreBlockPut(b.p, b.size);
    }
  };
  bool ok[4] = {};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t) threads.emplace_back(work, 11 + t, std::ref(ok[t]));
  for (auto& t : threads) t.join();
  for (bool o : ok) EXPECT_TRUE(o);

  // A block given back is the next of its size (sanitizer builds take
  // every block from the heap, which need not reuse it).
  void* a = GisStoreBlockGet(48);
  GisStoreBlockPut(a, 48);
  void* b = GisStoreBlockGet(48);
#ifndef __SANITIZE_ADDRESS__
  EXPECT_EQ(a, b);
#endif
  GisStoreBlockPut(b, 48);
  GisStoreBlockPut(nullptr, 16);
}

TEST(StoreMemory, LongArraysKeepTheirElementsAsTheyGrow) {
  TGIS_StoreVector<uint64_t> v;
  const size_t n = 3 * GIS_STORE_ARRAY_PAGES / sizeof(uint64_t) + 5;
  for (size_t i = 0; i < n; ++i) {
    TGIS_StoreVectorRoom(v);
    v.push_back(i * 0x9E3779B97F4A7C15ull);
  }
  ASSERT_EQ(v.size(), n);
  // Past a quarter of a huge page the room is whole huge pages.
  EXPECT_EQ(v.capacity() * sizeof(uint64_t) % GIS_STORE_ARRAY_PAGES, 0u);
  for (size_t i = 0; i < n; ++i)
    if (v[i] != i * 0x9E3779B97F4A7C15ull) FAIL() << "element " << i;
  TGIS_StoreVector<uint64_t> w = v;
  v.clear();
  v.shrink_to_fit();
  EXPECT_EQ(w.size(), n);
  EXPECT_EQ(w[n - 1], (n - 1) * 0x9E3779B97F4A7C15ull);
}

// A store filling run after run has its next run made ready on a thread of
// its own. A child forked meanwhile has no such thread: it still takes
// blocks, fresh and its own, and ends; so does the parent after it.
TEST(StoreMemory, ForkedChildTakesBlocksWithoutTheHelper) {
  constexpr size_t kBlock = GIS_STORE_BLOCK_LARGEST;
  constexpr size_t kRuns = 8;
  const size_t perRun = (size_t(2) << 20) / kBlock;
  auto fill = [&](std::vector<void*>& held, size_t runs, uint8_t value) {
    for (size_t i = 0; i < runs * perRun; ++i) {
      auto* p = static_cast<uint8_t*>(GisStoreBlockGet(kBlock));
      std::memset(p, value, kBlock);
      held.push_back(p);
    }
  };
  auto same = [&](const std::vector<void*>& held, uint8_t value) {
    for (void* b : held)
      for (size_t k = 0; k < kBlock; k += 512)
        if (static_cast<uint8_t*>(b)[k] != value) return false;
    return true;
  };
  std::vector<void*> held;
  fill(held, kRuns, 0x11);
  // Give the helper time to make its run ready.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);  // a hang ends the child, and the test fails
    std::vector<void*> more;
    fill(more, kRuns, 0x22);
    const bool ok = same(held, 0x11) && same(more, 0x22);
    for (void* b : more) GisStoreBlockPut(b, kBlock);
    _exit(ok ? 0 : 1);
  }
  std::vector<void*> more;
  fill(more, kRuns, 0x33);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(same(held, 0x11));
  EXPECT_TRUE(same(more, 0x33));
  for (void* b : held) GisStoreBlockPut(b, kBlock);
  for (void* b : more) GisStoreBlockPut(b, kBlock);
}

namespace {

// The resident memory of the process (bytes), from /proc/self/statm.
size_t residentBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  const int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return n == 2 ? size_t(resident) * size_t(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace

// What a closed store held goes back to the system, beyond a small reserve:
// attribute texts alone (the store's pieces), a layer of lines with a
// number each (its blocks: shapes and value columns), and a layer of lines
// with a long text each, opened and closed twice (a second layer reuses
// what the first left and gives back the same way). Each case fills about
// 80 MB, closes and compares the resident size with the one before.
TEST(StoreMemory, ClosedStoreGivesItsMemoryBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer builds take the store's memory from the general heap";
#endif
  constexpr size_t kFill = size_t(80) << 20;
  // Kept beyond the store's reserves (2 runs of blocks and 2 runs of pieces,
  // 8 MB), one run made ready ahead (2 MB) and the general heap's own slack
  // (the layer's list of shapes, the lists of pieces and segments: a few MB
  // at most): before the store gave memory back, all of the 80 MB stayed.
  constexpr size_t kTolerance = size_t(16) << 20;
  const std::string text(200, 't');
  struct Case {
    const char* name;
    bool layer, texts;
    int rounds;
  };
  for (const Case& c : {Case{"texts", false, true, 1}, Case{"layer of lines and numbers", true, false, 1},
                        Case{"layer of lines and texts, twice", true, true, 2}}) {
    for (int round = 0; round < c.rounds; ++round) {
      const size_t before = residentBytes();
      size_t filled = 0;
      if (!c.layer) {
        TGIS_FieldValues values;
        for (int32_t uid = 0; size_t(uid) * (text.size() + 8) < kFill; ++uid)
          values.Set(uid, 0, TGIS_Variant(text + std::to_string(uid)));
        filled = residentBytes();
      } else {
        auto l = std::make_unique<TGIS_LayerVector>();
        l->Open();
        l->AddField("V", c.texts ? gisFieldTypeString : gisFieldTypeFloat, 1, 0);
        const size_t perShape = 10 * 16 + 100 + (c.texts ? text.size() : 8);
        for (int32_t k = 0; size_t(k) * perShape < kFill; ++k) {
          TGIS_Shape* s = l->CreateShape(gisShapeTypeArc);
          s->AddPart();
          for (int i = 0; i < 10; ++i) s->AddPoint({double(k), double(i)});
          if (c.texts) l->SetField(s, "V", text + std::to_string(k));
          else l->SetField(s, "V", double(k));
        }
        filled = residentBytes();
      }
      const size_t after = residentBytes();
      EXPECT_GT(filled, before + kFill / 2) << c.name << ": the fill is resident";
      EXPECT_LT(after, before + kTolerance)
          << c.name << " round " << round << ": before " << (before >> 20) << " MB, filled " << (filled >> 20)
          << " MB, after " << (after >> 20) << " MB";
    }
  }

  // Two stores filled side by side share the runs of pieces; the one closed
  // leaves every run half in use, and a trim drops the pages of its pieces.
  {
    const size_t before = residentBytes();
    auto kept = std::make_unique<TGIS_FieldValues>();
    size_t filled = 0, after = 0;
    {
      TGIS_FieldValues closed;
      for (int32_t uid = 0; size_t(uid) * 2 * (text.size() + 8) < kFill; ++uid) {
        kept->Set(uid, 0, TGIS_Variant(text + std::to_string(uid)));
        closed.Set(uid, 0, TGIS_Variant(text + std::to_string(uid)));
      }
      filled = residentBytes();
    }
    GisStoreTrim();
    after = residentBytes();
    EXPECT_GT(filled, before + kFill / 2) << "side by side: the fill is resident";
    EXPECT_LT(after, before + kFill / 2 + kTolerance)
        << "side by side: before " << (before >> 20) << " MB, filled " << (filled >> 20) << " MB, after "
        << (after >> 20) << " MB";
    EXPECT_EQ(kept->Get(7, 0).AsString(), text + "7");
  }
}
