// The buffer's progress: events inside their range ending with (-1, -1),
// the same shape and events each time, an abort at any event ending the
// work with nil and the closing event, a handler that throws reaching the
// caller, two callers on two threads that buffer alike, and events spread
// over the whole work of a fine buffer (the first before any noding).
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/vector/GisBufferCurve.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisTopology.h"

namespace {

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
    // Circles far wider than the steps between their centres: the outline
    // crosses itself everywhere and is built from pieces in chunks.
    {"crowded multipoint", gisShapeTypeMultiPoint, 1500, 1500, 400},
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

// Buffers, logging the progress events; abortAt >= 0 asks to abort at
// that event.
std::vector<uint64_t> run(const Case& c, std::vector<Event>& events, int abortAt = -1,
                          double* tolerance = nullptr) {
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

TEST(BufferProgress, EventsInRangeAndTheSameShapeEachTime) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<Event> events;
    double tolerance = 0;
    const auto first = run(c, events, -1, &tolerance);
    ASSERT_GT(first.size(), 10u);
    ASSERT_GT(events.size(), 3u);
    EXPECT_EQ(events.back(), Event(-1, -1, std::get<2>(events.back())));
    int32_t last = 0;
    for (size_t i = 0; i + 1 < events.size(); ++i) {
      const auto [pos, end, busyPos] = events[i];
      EXPECT_GE(pos, last) << i;
      EXPECT_LE(pos, end) << i;
      last = pos;
    }
    std::vector<Event> again;
    double tolerance2 = 0;
    EXPECT_EQ(run(c, again, -1, &tolerance2), first);
    EXPECT_EQ(again, events) << parting(again, events);
    EXPECT_EQ(tolerance2, tolerance);
    // Without a progress handler: the same bits.
    auto s = walk(c.kind, c.n, c.part, 53);
    TGIS_Topology t;
    EXPECT_EQ(bitsOf(t.MakeBuffer(s.get(), 9, false, c.distance).get()), first);
  }
}

TEST(BufferProgress, AbortAtAnyEventEndsWithNil) {
  // Events early, in the middle and late: no result, no event after the
  // abort but the closing one.
  const Case& c = kCases[1];
  std::vector<Event> all;
  run(c, all);
  ASSERT_GT(all.size(), 20u);
  const size_t n = all.size();
  for (size_t at : {size_t(0), size_t(1), n / 5, n / 3, n / 2, 2 * n / 3, n - 3, n - 2}) {
    SCOPED_TRACE(at);
    std::vector<Event> events;
    EXPECT_TRUE(run(c, events, int(at)).empty());
    ASSERT_EQ(events.size(), at + 2);
    EXPECT_EQ(events.back(), Event(-1, -1, std::get<2>(events.back())));  // the closing event
  }
}

TEST(BufferProgress, HandlerThatThrowsReachesTheCaller) {
  const Case& c = kCases[1];
  auto s = walk(c.kind, c.n, c.part, 53);
  TGIS_Topology t;
  int seen = 0;
  t.OnBusy = [&](TObject*, int32_t, int32_t, bool&) {
    if (++seen == 15) throw std::runtime_error("stop");
  };
  EXPECT_THROW(t.MakeBuffer(s.get(), 9, false, c.distance), std::runtime_error);
  EXPECT_EQ(seen, 15);
}

TEST(BufferProgress, TwoBuffersAtOnce) {
  // Two callers buffer at the same time on two threads: each result is the
  // one of a caller alone, bit for bit.
  const Case& a = kCases[0];
  const Case& b = kCases[2];
  std::vector<Event> ignored;
  const auto wantA = run(a, ignored);
  const auto wantB = run(b, ignored);
  ASSERT_FALSE(wantA.empty());
  ASSERT_FALSE(wantB.empty());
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

namespace {

// The zigzag x = 3i, y = 20 (i mod 2): every turn a round join of many
// steps, the offsets of neighbouring segments crossing everywhere.
std::unique_ptr<TGIS_Shape> zigzag(int n) {
  auto s = GisCreateShape(gisShapeTypeArc);
  s->Lock(gisLockExtent);
  s->AddPart();
  for (int i = 0; i < n; ++i) s->AddPoint({3.0 * i, 20.0 * (i % 2)});
  s->Unlock();
  return s;
}

double threadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

}  // namespace

TEST(BufferProgress, AnAbortAtTheFirstEventComesBeforeAnyNoding) {
  // The curve's laying out and the noding's tables and grid are long for a
  // fine buffer: the first chance to stop comes before the noding compares
  // any pair of edges, and the abort there ends the work.
  for (const double distance : {0.01, 5.0}) {
    SCOPED_TRACE(distance);
    auto s = zigzag(200);
    // The count of pairs compared starts afresh with a noding of nothing.
    gis_buffer::RingSet none, out;
    bool crowded = false;
    gis_buffer::WindingRegion(none, 0, 0, 1, 1, out, crowded, [](int64_t, int64_t) { return true; });
    ASSERT_EQ(gis_buffer::WindingPairsCompared(), 0);
    TGIS_Topology t;
    std::vector<Event> events;
    int64_t pairsThen = -1;
    t.OnBusy = [&](TObject*, int32_t pos, int32_t end, bool& abort) {
      events.emplace_back(pos, end, t.BusyPos);
      if (events.size() == 1) pairsThen = gis_buffer::WindingPairsCompared();
      abort = true;
    };
    EXPECT_EQ(t.MakeBuffer(s.get(), 2048, false, distance), nullptr);
    EXPECT_EQ(pairsThen, 0);
    EXPECT_EQ(gis_buffer::WindingPairsCompared(), 0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<0>(events[0]), 0);
    EXPECT_EQ(events.back(), Event(-1, -1, std::get<2>(events.back())));
  }
}

TEST(BufferProgress, NoLongStretchWithoutAnEvent) {
  // Wherever the time goes (laying out the curve, the noding's tables,
  // grid, cuts, ways out, winding and rings), the work between two events
  // is a small share of the whole: measured in the thread's own processor
  // time, which other work on the machine does not add to.
  auto s = zigzag(200);
  TGIS_Topology t;
  std::vector<double> at;
  std::vector<Event> events;
  at.push_back(threadSeconds());
  t.OnBusy = [&](TObject*, int32_t pos, int32_t end, bool&) {
    at.push_back(threadSeconds());
    events.emplace_back(pos, end, t.BusyPos);
  };
  auto r = t.MakeBuffer(s.get(), 512, false, 0.01);
  at.push_back(threadSeconds());
  ASSERT_NE(r, nullptr);
  ASSERT_GT(events.size(), 3u);
  const double whole = at.back() - at.front();
  double longest = 0;
  size_t where = 0;
  for (size_t i = 1; i < at.size(); ++i)
    if (at[i] - at[i - 1] > longest) {
      longest = at[i] - at[i - 1];
      where = i - 1;
    }
  EXPECT_LT(longest, whole / 8) << "after event " << where << " of " << events.size() << ", " << longest << " s of "
                                << whole << " s";
  // The positions only grow, and the events end as ever.
  int32_t last = 0;
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_GE(std::get<0>(events[i]), last) << i;
    last = std::get<0>(events[i]);
  }
  EXPECT_EQ(events.back(), Event(-1, -1, std::get<2>(events.back())));
  // Without a handler: the same bits.
  TGIS_Topology plain;
  EXPECT_EQ(bitsOf(plain.MakeBuffer(s.get(), 512, false, 0.01).get()), bitsOf(r.get()));
}

TEST(BufferProgress, AHandlerThatBuffersOnTheSameThread) {
  // The events come from inside the laying out of the curve and the noding:
  // a handler that buffers other shapes there (on the same thread) leaves
  // the buffer it interrupts as it would be without it.
  auto s = zigzag(120);
  auto other = zigzag(30);
  TGIS_Topology plain;
  const auto want = bitsOf(plain.MakeBuffer(s.get(), 256, false, 0.5).get());
  const auto wantOther = bitsOf(plain.MakeBuffer(other.get(), 64, false, 2.0).get());
  TGIS_Topology t;
  int nested = 0;
  bool inside = false;
  t.OnBusy = [&](TObject*, int32_t pos, int32_t, bool&) {
    if (inside || pos < 0) return;
    inside = true;
    TGIS_Topology u;
    EXPECT_EQ(bitsOf(u.MakeBuffer(other.get(), 64, false, 2.0).get()), wantOther);
    ++nested;
    inside = false;
  };
  EXPECT_EQ(bitsOf(t.MakeBuffer(s.get(), 256, false, 0.5).get()), want);
  EXPECT_GT(nested, 3);
}

namespace {

// A random walk of n vertices in one part (a line).
std::unique_ptr<TGIS_Shape> longLine(int n) { return walk(gisShapeTypeArc, n, n, 17); }

// Where in a buffer's run the abort is asked: an event picked from the
// events of the run without an abort (-1: none there).
struct AbortAt {
  const char* name;
  std::unique_ptr<TGIS_Shape> (*shape)();
  int32_t segments;
  double distance;
  int (*pick)(const std::vector<Event>& events);
  bool nothingDone;  // at that event no point is counted as done yet
};

// The first event.
int firstEvent(const std::vector<Event>&) { return 0; }

// The last event before the closing one (at the end of the range).
int lastBeforeTheEnd(const std::vector<Event>& events) {
  const int i = int(events.size()) - 2;
  return i >= 0 && std::get<0>(events[size_t(i)]) == std::get<1>(events[size_t(i)]) ? i : -1;
}

const AbortAt kAbortAt[] = {
    {"first event of a long line", [] { return longLine(30000); }, 9, 15, firstEvent, true},
    {"first event of a fine zigzag", [] { return zigzag(200); }, 512, 0.01, firstEvent, true},
    // The last chance before the closing event: within the answer made a
    // shape (a fine zigzag's, a long line's: more points than a block).
    {"last chance of a fine zigzag", [] { return zigzag(200); }, 512, 0.01, lastBeforeTheEnd, false},
    {"last chance of a long line", [] { return longLine(30000); }, 9, 15, lastBeforeTheEnd, false},
};

}  // namespace

TEST(BufferProgress, AnAbortWhereverAskedEndsTheWorkThere) {
  // The first event comes before any work (a long line's points copied and
  // its frames filled take a while), and the answer made a shape (millions
  // of points for a fine buffer) has chances between blocks of its points:
  // an abort asked at any of them ends the work there with nil.
  for (const AbortAt& c : kAbortAt) {
    SCOPED_TRACE(c.name);
    auto s = c.shape();
    std::vector<Event> all;
    {
      TGIS_Topology t;
      t.OnBusy = [&](TObject*, int32_t pos, int32_t end, bool&) { all.emplace_back(pos, end, t.BusyPos); };
      ASSERT_NE(t.MakeBuffer(s.get(), c.segments, false, c.distance), nullptr);
    }
    const int at = c.pick(all);
    ASSERT_GE(at, 0) << "no such event among " << all.size();
    TGIS_Topology t;
    std::vector<Event> events;
    t.OnBusy = [&](TObject*, int32_t pos, int32_t end, bool& abort) {
      events.emplace_back(pos, end, t.BusyPos);
      if (int(events.size()) - 1 == at) abort = true;
    };
    EXPECT_EQ(t.MakeBuffer(s.get(), c.segments, false, c.distance), nullptr);
    ASSERT_EQ(events.size(), size_t(at) + 2);
    EXPECT_EQ(events.back(), Event(-1, -1, std::get<2>(events.back())));
    // Up to the abort, the events of the run without it.
    for (int i = 0; i <= at; ++i) EXPECT_EQ(events[size_t(i)], all[size_t(i)]) << i;
    if (c.nothingDone) {
      EXPECT_EQ(events[size_t(at)], Event(0, std::get<1>(all[0]), 0));
    }
  }
}

TEST(BufferProgress, AStopAtTheFirstChanceOfALongLineLaysOutNothing) {
  // The frames of a long line (a direction and offset a segment) are
  // filled a block at a time: a stop at the first chance lays out none of
  // the line.
  for (const int n : {20000, 100000}) {
    SCOPED_TRACE(n);
    auto s = longLine(n);
    std::vector<TGIS_Point> pts;
    for (int32_t i = 0; i < s->GetPartSize(0); ++i) pts.push_back(s->GetPoint(0, i));
    gis_buffer::OffsetCurves curves(9, 15);
    int chances = 0;
    curves.setPause([&] {
      ++chances;
      return false;
    });
    gis_buffer::RingSet out;
    curves.addLine(pts.data(), int32_t(pts.size()), out);
    EXPECT_TRUE(curves.stopped());
    EXPECT_EQ(chances, 1);
    EXPECT_TRUE(out.Pts.empty()) << out.Pts.size();
    EXPECT_TRUE(out.Counts.empty());
  }
}

TEST(BufferProgress, ABulkAppendStoppedBetweenBlocks) {
  // Rings of many points appended with chances between blocks: the same
  // shape as without; stopped at a chance, every ring appended so far is
  // closed and the shape holds a prefix of the points.
  std::vector<TGIS_Point> pts;
  const std::vector<int32_t> counts{150000, 3, 70000, 4};
  for (int32_t c : counts)
    for (int32_t i = 0; i < c; ++i) {
      const double a = 6.283185307179586 * i / c;
      pts.push_back({100 * std::cos(a) + double(pts.size() % 7), -100 * std::sin(a)});
    }
  auto plain = GisCreateShape(gisShapeTypePolygon);
  plain->Lock(gisLockExtent);
  static_cast<TGIS_ShapePolygon*>(plain.get())->AddPartsUnconditional(pts.data(), counts.data(), int32_t(counts.size()));
  plain->Unlock();
  const auto want = bitsOf(plain.get());
  for (const int stopAt : {-1, 0, 1, 2, 3, 4, 5, 6}) {
    SCOPED_TRACE(stopAt);
    auto s = GisCreateShape(gisShapeTypePolygon);
    s->Lock(gisLockExtent);
    int chances = 0;
    const bool whole = static_cast<TGIS_ShapePolygon*>(s.get())->AddPartsUnconditional(
        pts.data(), counts.data(), int32_t(counts.size()), [&] { return chances++ != stopAt; });
    s->Unlock();
    if (stopAt < 0 || stopAt >= chances) {
      EXPECT_TRUE(whole);
      EXPECT_EQ(bitsOf(s.get()), want);
      continue;
    }
    EXPECT_FALSE(whole);
    EXPECT_EQ(chances, stopAt + 1);
    // Each ring is closed, and the points are those appended in order.
    size_t at = 0;
    for (int32_t p = 0; p < s->GetNumParts(); ++p) {
      const int32_t n = s->GetPartSize(p);
      if (n == 0) continue;
      ASSERT_TRUE(GisIsSamePoint(s->GetPoint(p, 0), s->GetPoint(p, n - 1))) << p;
      for (int32_t i = 0; i + 1 < n; ++i) ASSERT_TRUE(GisIsSamePoint(s->GetPoint(p, i), pts[at + size_t(i)])) << p;
      at += size_t(counts[size_t(p)]);
    }
    EXPECT_LT(s->GetNumPoints(), plain->GetNumPoints());
  }
}
