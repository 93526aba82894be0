#!/usr/bin/env bash
# Builds and runs the benchmarks and their peer-tool comparisons:
# bash scripts/bench.sh [bench_name...]
# With names given, only the programs those scripts run are built. JOBS sets
# the build's parallel jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCC_BUILD_BENCH=ON -DCC_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=()
if (($#)); then
  for name in "$@"; do
    [ -f "bench/$name.sh" ] || { echo "no bench/$name.sh" >&2; exit 1; }
    # The programs a script runs: its bench_init one and any it names by path.
    mapfile -t -O "${#targets[@]}" targets < <(grep -o 'bench_init bench_[a-z0-9_]*\|/bench/bench_[a-z0-9_]*' \
      "bench/$name.sh" | sed 's/.*bench_init //; s|.*/bench/||' | sort -u)
  done
fi
if ((${#targets[@]})); then
  cmake --build build-bench -j"${JOBS:-$(nproc)}" --target "${targets[@]}"
elif ((!$#)); then
  cmake --build build-bench -j"${JOBS:-$(nproc)}"
fi
for s in bench/*.sh; do
  [ -f "$s" ] || continue
  name=$(basename "$s" .sh)
  if (($#)) && [[ " $* " != *" $name "* ]]; then continue; fi
  echo "== $name"
  BUILD_DIR=build-bench bash "$s"
done
