// The pool's lock: the holding thread enters again without waiting for
// itself, another thread waits until every entry is left.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/CriticalSection.h"

namespace {

TEST(CriticalSection, ReentersOnItsThreadAndExcludesOthers) {
  cc::TCriticalSection cs;
  cs.Enter();
  cs.Acquire();  // again, same thread: no wait
  std::atomic<int> stage{0};
  std::atomic<bool> otherEntered{false}, tryFromOther{true};
  std::thread other([&] {
    tryFromOther = cs.TryEnter();
    if (tryFromOther) cs.Leave();
    stage = 1;
    std::lock_guard<cc::TCriticalSection> hold(cs);  // waits for both entries to be left
    otherEntered = true;
  });
  while (stage.load() == 0) std::this_thread::yield();
  EXPECT_FALSE(tryFromOther.load());
  cs.Leave();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(otherEntered.load()) << "entered while one entry was still held";
  cs.Release();
  other.join();
  EXPECT_TRUE(otherEntered.load());
  // Held by nobody now.
  EXPECT_TRUE(cs.TryEnter());
  cs.Leave();
}

// Many threads incrementing under the section lose no update.
TEST(CriticalSection, SerializesThreads) {
  cc::TCriticalSection cs;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard<cc::TCriticalSection> hold(cs);
        std::lock_guard<cc::TCriticalSection> again(cs);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(80000, counter);
}

}  // namespace
