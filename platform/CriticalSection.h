// A lock of the kind the database pool and its callers expect: one thread
// at a time, and the thread that holds it may enter it again (a password
// prompt that opens another pooled connection while the pool is opening
// one must not wait for itself). Acquire/Release and Enter/Leave are the
// same pair; lock/unlock let std::lock_guard and std::unique_lock hold it.
#pragma once

#include <mutex>

namespace cc {

class TCriticalSection {
public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Acquire() { m_.lock(); }
  void Release() { m_.unlock(); }
  void Enter() { Acquire(); }
  void Leave() { Release(); }
  // Enters when no other thread holds the section; false otherwise.
  bool TryEnter() { return m_.try_lock(); }

  void lock() { Acquire(); }
  void unlock() { Release(); }
  bool try_lock() { return TryEnter(); }

private:
  std::recursive_mutex m_;
};

}  // namespace cc
