// The buffer's progress: events inside their range ending with (-1, -1),
// the same shape and events each time, an abort at any event ending the
// work with nil and the closing event, a handler that throws reaching the
// caller, and two callers on two threads that buffer alike.
#include <gtest/gtest.h>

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
