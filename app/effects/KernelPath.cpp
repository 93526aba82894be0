/*
 * Answers the three kernel-path questions from process-wide atomic switches. Each switch is
 * settled at its first question from its environment variable, unless a setter stored a value
 * before.
 */
#include "app/effects/KernelPath.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// -1 not yet known, 0 off, 1 on.
std::atomic<int> g_plain{-1};
std::atomic<int> g_no512{-1};
std::atomic<int> g_words{-1};

// The compare-exchange lets whichever store came first win: a racing setter's value is returned
// instead of the one read here. Only the exact text "1" turns a switch on.
bool Switch(std::atomic<int>& s, const char* variable) {
  int v = s.load(std::memory_order_relaxed);
  if (v < 0) {
    const char* e = std::getenv(variable);
    v = e && std::strcmp(e, "1") == 0 ? 1 : 0;
    int expected = -1;
    if (!s.compare_exchange_strong(expected, v)) v = expected;
  }
  return v == 1;
}

}  // namespace

void SetPlainKernels(bool plain) { g_plain.store(plain ? 1 : 0); }

bool PlainKernels() { return Switch(g_plain, "CC_PLAIN_KERNELS"); }

void SetNo512Kernels(bool no512) { g_no512.store(no512 ? 1 : 0); }

bool No512Kernels() { return Switch(g_no512, "CC_NO_512_KERNELS"); }

void SetWordLinking(bool words) { g_words.store(words ? 1 : 0); }

bool WordLinking() { return Switch(g_words, "CC_WORD_LINKING"); }
