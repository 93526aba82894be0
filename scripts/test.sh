#!/usr/bin/env bash
# Sets up the machine (the program's packages and the tests'), builds, runs
# the whole test suite, then builds the fuzz targets with clang and runs each
# for a few seconds (FUZZ_SECONDS, default 5; CC_SKIP_FUZZ=1 leaves it out).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
BUILD_DIR=${BUILD_DIR:-build}
# A build folder configured before the test packages were there finds them now.
if [ -f "$BUILD_DIR/CMakeCache.txt" ]; then cmake -S . -B "$BUILD_DIR" >/dev/null; fi
bash scripts/build.sh
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"
if [ "${CC_SKIP_FUZZ:-0}" != 1 ]; then
  bash scripts/fuzz.sh "${FUZZ_SECONDS:-5}"
fi
