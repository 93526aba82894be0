// Working lists a thread keeps from one call to the next, so that a call
// repeated many times running does not make its room anew each time.
#pragma once

#include <optional>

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
