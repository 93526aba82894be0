// Working lists a thread keeps from one call to the next, so that a call
// repeated many times running does not make its room anew each time.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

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
