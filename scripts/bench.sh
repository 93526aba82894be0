#!/usr/bin/env bash
# Builds and runs the benchmarks and their peer-tool comparisons:
# bash scripts/bench.sh [bench_name...]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCC_BUILD_BENCH=ON -DCC_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j"$(nproc)"
for s in bench/*.sh; do
  [ -f "$s" ] || continue
  name=$(basename "$s" .sh)
  if (($#)) && [[ " $* " != *" $name "* ]]; then continue; fi
  echo "== $name"
  BUILD_DIR=build-bench bash "$s"
done
