// The buffer whatever thread count is asked for: the same shape to the last
// bit, the same progress events in the same order, an abort at any event
// ending the work with nil and the closing event, a forked child and two
// callers at once that buffer alike.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisTopology.h"

namespace {

// Sets the buffer's thread count for a scope.
struct Threads {
  int32_t saved = GisTopologyBufferThreads;
  explicit Threads(int32_t n) { GisTopologyBufferThreads = n; }
  ~Threads() { GisTopologyBufferThreads = saved; }
};

// A random walk of n vertices in parts of `part` vertices (a line), the
// same points as a multipoint, or closed into a ring (a polygon that
// crosses itself: FixShape is left off, the buffer unites what it gets).
std::unique_ptr<TGIS_Shape> walk(TGIS_ShapeType kind, int n, int part, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  auto s = GisCreateShape(kind);
  s->Lock(gisLockExtent);
  double x = 1000, y = -300, a = 0;
  for (int i = 0; i < n; ++i) {
    if (i % part == 0) s->AddPart();
    if (kind == gisShapeTypePolygon)
      static_cast<TGIS_ShapePolygon*>(s.get())->AddPointUnconditional({x, y});
    else
      s->AddPoint({x, y});
    a += u(rng) * 1.2;
    x += 10 * std::cos(a);
    y += 10 * std::sin(a);
    if (i % 97 == 5) s->AddPoint({x, y});  // a repeated point: a segment of length 0
  }
  s->Unlock();
  return s;
}

struct Case {
  const char* name;
  TGIS_ShapeType kind;
  int n, part;
  double distance;
};

const Case kCases[] = {
    {"long line", gisShapeTypeArc, 7000, 7000, 15},
    {"line of several parts", gisShapeTypeArc, 3000, 400, 9},
    {"multipoint", gisShapeTypeMultiPoint, 1500, 1500, 7},
    {"polygon grown", gisShapeTypePolygon, 2500, 2500, 6},
};

// Every vertex of the shape, bit for bit, with its part structure.
std::vector<uint64_t> bitsOf(const TGIS_Shape* s) {
  std::vector<uint64_t> r;
  if (!s) return r;
  r.push_back(uint64_t(s->GetNumParts()));
  for (int32_t p = 0; p < s->GetNumParts(); ++p) {
    r.push_back(uint64_t(s->GetPartSize(p)));
    for (int32_t i = 0; i < s->GetPartSize(p); ++i) {
      const TGIS_Point q = s->GetPoint(p, i);
      uint64_t x, y;
      std::memcpy(&x, &q.X, 8);
      std::memcpy(&y, &q.Y, 8);
      r.push_back(x);
      r.push_back(y);
    }
  }
  return r;
}

using Event = std::tuple<int32_t, int32_t, int32_t>;  // pos, end, BusyPos

// Buffers with `threads`, logging the progress events; abortAt >= 0 asks
// to abort at that event.
std::vector<uint64_t> run(const Case& c, int32_t threads, std::vector<Event>& events, int abortAt = -1,
                          double* tolerance = nullptr) {
  Threads th(threads);
  auto s = walk(c.kind, c.n, c.part, 53);
  TGIS_Topology t;
  t.OnBusy = [&](TObject* sender, int32_t pos, int32_t end, bool& abort) {
    events.emplace_back(pos, end, static_cast<TGIS_Topology*>(sender)->BusyPos);
    EXPECT_EQ(sender, &t);
    if (int(events.size()) - 1 == abortAt) abort = true;
  };
  auto r = t.MakeBuffer(s.get(), 9, false, c.distance);
  if (tolerance) *tolerance = t.Tolerance;
  return bitsOf(r.get());
}

// Where two event lists part, for the failure message.
std::string parting(const std::vector<Event>& a, const std::vector<Event>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  auto at = [](const std::vector<Event>& v, size_t k) {
    if (k >= v.size()) return std::string("end");
    return std::to_string(std::get<0>(v[k])) + "," + std::to_string(std::get<1>(v[k])) + "," +
           std::to_string(std::get<2>(v[k]));
  };
  return "event " + std::to_string(i) + " of " + std::to_string(a.size()) + "/" + std::to_string(b.size()) +
         ": " + at(a, i) + " vs " + at(b, i) + " (before: " + (i ? at(a, i - 1) : "none") + ")";
}

}  // namespace

TEST(BufferThreads, SameShapeAndEventsOnAnyNumberOfThreads) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<Event> plainEvents;
    double plainTolerance = 0;
    const auto plain = run(c, 1, plainEvents, -1, &plainTolerance);
    ASSERT_GT(plain.size(), 10u);
    ASSERT_GT(plainEvents.size(), 3u);
    for (int32_t threads : {2, 4, 0}) {
      SCOPED_TRACE(threads);
      std::vector<Event> events;
      double tolerance = 0;
      EXPECT_EQ(run(c, threads, events, -1, &tolerance), plain);
      EXPECT_EQ(events, plainEvents) << parting(events, plainEvents);
      EXPECT_EQ(tolerance, plainTolerance);
    }
    // Without a progress handler as well (the unions then run as one graph
    // on the threads): the same bits and the same Tolerance left.
    for (int32_t threads : {1, 3, 8, 0}) {
      Threads th(threads);
      auto s = walk(c.kind, c.n, c.part, 53);
      TGIS_Topology t;
      EXPECT_EQ(bitsOf(t.MakeBuffer(s.get(), 9, false, c.distance).get()), plain) << threads;
      EXPECT_EQ(t.Tolerance, plainTolerance) << threads;
    }
  }
}

TEST(BufferThreads, AbortAtAnyEventEndsAsOnOneThread) {
  // Events early in the chunks, between chunks, in the groups of partial
  // unions and in the last union: the events seen and the (empty) result
  // are those of one thread.
  const Case& c = kCases[1];
  std::vector<Event> all;
  run(c, 1, all);
  ASSERT_GT(all.size(), 20u);
  const size_t n = all.size();
  for (size_t at : {size_t(0), size_t(1), n / 5, n / 3, n / 2, 2 * n / 3, n - 3, n - 2}) {
    SCOPED_TRACE(at);
    std::vector<Event> plainEvents, events;
    double plainTolerance = 0, tolerance = 0;
    const auto plain = run(c, 1, plainEvents, int(at), &plainTolerance);
    EXPECT_TRUE(plain.empty());
    EXPECT_EQ(run(c, 4, events, int(at), &tolerance), plain);
    EXPECT_EQ(events, plainEvents) << parting(events, plainEvents);
    EXPECT_EQ(tolerance, plainTolerance);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), Event(-1, -1, std::get<2>(events.back())));  // the closing event
  }
}

TEST(BufferThreads, ForkedChildBuffersAlike) {
  // Threads used before the fork are not inherited; the child makes its own.
  const Case& c = kCases[0];
  std::vector<Event> ev;
  const auto want = run(c, 4, ev);
  ASSERT_FALSE(want.empty());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<Event> childEvents;
    const bool same = run(c, 4, childEvents) == want && childEvents == ev;
    ::_exit(same ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(BufferThreads, HandlerThatThrowsReachesTheCaller) {
  // The exception leaves MakeBuffer on one thread and on several alike, and
  // the threads are gone when it does (the test would hang otherwise).
  const Case& c = kCases[1];
  for (int32_t threads : {1, 4}) {
    Threads th(threads);
    auto s = walk(c.kind, c.n, c.part, 53);
    TGIS_Topology t;
    int seen = 0;
    t.OnBusy = [&](TObject*, int32_t, int32_t, bool&) {
      if (++seen == 40) throw std::runtime_error("stop");
    };
    EXPECT_THROW(t.MakeBuffer(s.get(), 9, false, c.distance), std::runtime_error) << threads;
    EXPECT_EQ(seen, 40) << threads;
  }
}

TEST(BufferThreads, TwoBuffersAtOnceOnManyThreadsEach) {
  // Two callers buffer at the same time, each spreading its unions over
  // many threads (more than the machine may have): the vertex memory freed
  // and taken again by all of them is one store, and each result is still
  // the one of a single thread, bit for bit.
  const Case& a = kCases[0];
  const Case& b = kCases[2];
  std::vector<Event> ignored;
  const auto wantA = run(a, 1, ignored);
  const auto wantB = run(b, 1, ignored);
  ASSERT_FALSE(wantA.empty());
  ASSERT_FALSE(wantB.empty());
  Threads th(16);
  std::vector<uint64_t> gotA, gotB;
  auto buffer = [](const Case& c, std::vector<uint64_t>& out) {
    auto s = walk(c.kind, c.n, c.part, 53);
    TGIS_Topology t;
    out = bitsOf(t.MakeBuffer(s.get(), 9, false, c.distance).get());
  };
  {
    std::jthread other([&] { buffer(b, gotB); });
    buffer(a, gotA);
  }
  EXPECT_EQ(gotA, wantA);
  EXPECT_EQ(gotB, wantB);
}
