#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and AddressSanitizer and runs each
# for a set time (default 60 s): bash scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}; shift || true
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCC_BUILD_FUZZ=ON \
  -DCC_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)"
targets=("$@")
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(find build-fuzz/fuzz -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x -printf '%f\n' | sort)
fi
for t in "${targets[@]}"; do
  mkdir -p "fuzz/corpus-$t"
  # Committed seeds (hostile files among them) are read, never written.
  seeds=()
  [ -d "fuzz/seeds/${t#fuzz_}" ] && seeds=("fuzz/seeds/${t#fuzz_}")
  # A target's own options (fuzz/<name>.options, one line), such as the
  # picture readers' bound of 64 MB for any input under 10 KB.
  options=()
  [ -f "fuzz/${t#fuzz_}.options" ] && read -ra options <"fuzz/${t#fuzz_}.options"
  echo "== $t ($secs s)"
  "build-fuzz/fuzz/$t" -max_total_time="$secs" -rss_limit_mb=4096 "${options[@]}" \
    "fuzz/corpus-$t" "${seeds[@]}" 2>&1 | tail -3
done
