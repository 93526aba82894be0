#include "app/effects/KernelPath.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// -1 not yet known, 0 tuned kernels, 1 plain loops.
std::atomic<int> g_plain{-1};

}  // namespace

void SetPlainKernels(bool plain) { g_plain.store(plain ? 1 : 0); }

bool PlainKernels() {
  int v = g_plain.load(std::memory_order_relaxed);
  if (v < 0) {
    const char* e = std::getenv("CC_PLAIN_KERNELS");
    v = e && std::strcmp(e, "1") == 0 ? 1 : 0;
    int expected = -1;
    if (!g_plain.compare_exchange_strong(expected, v)) v = expected;
  }
  return v == 1;
}
