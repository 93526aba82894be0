// The kernel paths the effects tests run every case on, and a scope that
// sets one of them and restores the one before.
#pragma once

#include "app/effects/KernelPath.h"

namespace effects_test {

// The tuned kernels at their widest (512-bit vectors where the processor
// has them), the tuned kernels without the 512-bit ones, and the plain
// loops.
enum class Path { kTuned, kTuned256, kPlain };

class PathScope {
public:
  explicit PathScope(Path path) : plainBefore_(PlainKernels()), no512Before_(No512Kernels()) {
    SetPlainKernels(path == Path::kPlain);
    SetNo512Kernels(path == Path::kTuned256);
  }
  explicit PathScope(bool plain) : PathScope(plain ? Path::kPlain : Path::kTuned) {}
  ~PathScope() {
    SetPlainKernels(plainBefore_);
    SetNo512Kernels(no512Before_);
  }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;

private:
  bool plainBefore_, no512Before_;
};

}  // namespace effects_test
