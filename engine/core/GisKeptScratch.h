// Working lists a thread keeps from one call to the next, so that a call
// repeated many times running does not make its room anew each time.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define GIS_KEPT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GIS_KEPT_ASAN 1
#endif
#endif
#if defined(GIS_KEPT_ASAN)
#include <sanitizer/asan_interface.h>
#endif

// Room a thread keeps between calls is hidden from use while kept (under
// the address sanitizer: poisoned, so a use after the drop is still
// reported), and shown again when it is taken; no-ops in other builds.
inline void GisKeptHide(const void* p, size_t bytes) {
#if defined(GIS_KEPT_ASAN)
  ASAN_POISON_MEMORY_REGION(p, bytes);
#else
  (void)p, (void)bytes;
#endif
}
inline void GisKeptShow(const void* p, size_t bytes) {
#if defined(GIS_KEPT_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#else
  (void)p, (void)bytes;
#endif
}

// Takes a thread's kept lists for one call, or lists of its own for a call
// made while the thread's are in use (a call inside another). The lists'
// type has a `Busy` flag and a `release()` that empties them (giving back
// room past what is worth keeping) and clears the flag.
template <class Lists>
class GisKeptScratch {
public:
  explicit GisKeptScratch(Lists& kept) : lists_(kept.Busy ? nested_.emplace() : kept) { lists_.Busy = true; }
  ~GisKeptScratch() { lists_.release(); }
  GisKeptScratch(const GisKeptScratch&) = delete;
  GisKeptScratch& operator=(const GisKeptScratch&) = delete;
  Lists& operator*() { return lists_; }

private:
  std::optional<Lists> nested_;  // before lists_: it may be what lists_ refers to
  Lists& lists_;
};

// A single list for GisKeptScratch: emptied after each call, its room kept
// up to Keep items.
template <class T, size_t Keep = size_t(1) << 16>
struct GisKeptList {
  std::vector<T> Items;
  bool Busy = false;
  void release() {
    Busy = false;
    Items.clear();
    if (Items.capacity() > Keep) Items.shrink_to_fit();
  }
};
