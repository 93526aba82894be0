// Idle processors from the kernel's load line: the runnable threads other
// than the caller's take processors; never fewer than one is left, never
// more than the machine has; a line that cannot be read leaves them all.
#include <gtest/gtest.h>

#include "platform/Processors.h"

#include <sched.h>

#include <thread>

namespace {

TEST(Processors, IdleOnesFromTheLoadLine) {
  struct Case {
    const char* line;
    unsigned processors, idle;
  };
  const Case cases[] = {
      {"0.00 0.01 0.05 1/120 4567\n", 8, 8},   // only the caller runs
      {"3.10 2.00 1.00 3/300 4567\n", 8, 6},
      {"10.15 11.70 11.78 10/262 16398\n", 8, 1},  // busier than the machine
      {"1.00 1.00 1.00 9/262 16398\n", 8, 1},
      {"0.50 0.50 0.50 0/100 1\n", 4, 4},
      {"0.50 0.50 0.50 2/100 1\n", 0, 1},  // no count known: one processor
      {"", 8, 8},
      {"garbage", 8, 8},
      {"1 2 3 x/100 5", 8, 8},
      {"1 2 3 4", 8, 8},
      // A runnable count beyond any number: the machine is busy, not idle.
      {"9.00 9.00 9.00 99999999999999999999/300 4567\n", 8, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cc::sys::IdleProcessorsOf(c.line, c.processors), c.idle) << '"' << c.line << '"';
  const unsigned n = cc::sys::Processors();
  EXPECT_GE(n, 1u);
  const unsigned idle = cc::sys::IdleProcessors();
  EXPECT_GE(idle, 1u);
  EXPECT_LE(idle, n);
}

// A process held to some processors (taskset, a container's cpuset) has
// those, not the machine's: threads beyond them only share them. The
// processors allowed are set on a thread of its own, which the count (and
// the threads it starts) follow.
TEST(Processors, TheProcessorsTheProcessMayRunOn) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> allowed;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) allowed.push_back(c);
  EXPECT_EQ(cc::sys::Processors(), unsigned(allowed.size()));
  for (const size_t keep : {size_t(1), size_t(2)}) {
    if (allowed.size() < keep) continue;
    unsigned seen = 0, idle = 0;
    std::thread t([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (size_t i = 0; i < keep; ++i) CPU_SET(allowed[i], &some);
      if (sched_setaffinity(0, sizeof some, &some) != 0) return;
      seen = cc::sys::Processors();
      idle = cc::sys::IdleProcessors();
    });
    t.join();
    EXPECT_EQ(seen, unsigned(keep));
    EXPECT_GE(idle, 1u);
    EXPECT_LE(idle, unsigned(keep));
  }
}

}  // namespace
