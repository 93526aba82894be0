#!/usr/bin/env bash
# Sets up the machine (the program's packages and the tests'), builds, and
# runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
BUILD_DIR=${BUILD_DIR:-build}
# A build folder configured before the test packages were there finds them now.
if [ -f "$BUILD_DIR/CMakeCache.txt" ]; then cmake -S . -B "$BUILD_DIR" >/dev/null; fi
bash scripts/build.sh
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"
