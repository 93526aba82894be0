#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and AddressSanitizer and runs each
# for a set time (default 60 s): bash scripts/fuzz.sh [seconds] [target...]
# CI runs it for a few seconds a target (scripts/test.sh), so that no target
# stops building or loses its seeds unseen.
#
# Seeds of target fuzz_<name>: the committed files in fuzz/seeds/<name>/ and
# the test fixtures fuzz/<name>.seeds names (one glob a line, from the top
# of the tree). A target without any seed fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}; shift || true
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCC_BUILD_FUZZ=ON \
  -DCC_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"${JOBS:-$(nproc)}"
targets=("$@")
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(find build-fuzz/fuzz -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x -printf '%f\n' | sort)
fi
# The decoding libraries the layers load at run time (JPEG 2000) are built
# beside the program.
export CC_LIBRARY_PATH=${CC_LIBRARY_PATH:-$PWD/build-fuzz/app/ui}
# Fixture seeds larger than this are left out (they slow every run).
max_seed_bytes=1048576
# Memory freed by an input is held back from reuse (so that a read of it
# after the free is caught) until this much more has been freed. 16 MB is
# six times the most one input of the layer formats' target allocates in
# all (2.6 MB, over a corpus grown in a minute); the default of 256 MB
# made every input of an allocating target take memory never touched
# before, and a first touch of a page costs tens of microseconds here.
# allocator_release_to_os_interval_ms=-1: the allocator otherwise hands
# the free pages of its size classes back to the system every few seconds
# as memory is freed (an madvise, and a flush of every processor's address
# cache, in the middle of a run); the next inputs touch them afresh. Over
# a layer formats' run that was a fifth of the processor time, most of it
# in the kernel. The bound on the process's memory is still checked.
# Options set by the caller come after and win.
export ASAN_OPTIONS="quarantine_size_mb=16:allocator_release_to_os_interval_ms=-1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
rates=()
# Processor time (user and system, in clock ticks) of the children this
# shell has waited for: a target's run is the difference around it.
ticks_per_second=$(getconf CLK_TCK)
waited_ticks() {
  local stat
  stat=$(cat "/proc/$$/stat")
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo $((${14} + ${15}))
}
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  mkdir -p "fuzz/corpus-$t"
  # Committed seeds and fixtures are read, never written: they are copied
  # into a folder of the build.
  seeds="build-fuzz/seeds/$name"
  rm -rf "$seeds"
  mkdir -p "$seeds"
  [ -d "fuzz/seeds/$name" ] && cp -r "fuzz/seeds/$name/." "$seeds/"
  if [ -f "fuzz/$name.seeds" ]; then
    while read -r pattern; do
      [ -z "$pattern" ] && continue
      for f in $pattern; do
        [ -f "$f" ] || continue
        [ "$(stat -c %s "$f")" -le "$max_seed_bytes" ] || continue
        cp "$f" "$seeds/$(echo "$f" | tr '/' '_')"
      done
    done <"fuzz/$name.seeds"
  fi
  if [ -z "$(find "$seeds" -type f -print -quit)" ]; then
    echo "== $t has no seeds (fuzz/seeds/$name/ or fuzz/$name.seeds)" >&2
    exit 1
  fi
  # A target's own options (fuzz/<name>.options, one line), such as the
  # picture readers' bound of 64 MB for any input under 10 KB.
  options=()
  [ -f "fuzz/$name.options" ] && read -ra options <"fuzz/$name.options"
  echo "== $t ($secs s, $(find "$seeds" -type f | wc -l) seeds)"
  log="build-fuzz/$t.log"
  # -print_funcs=0: libFuzzer names each newly reached function through the
  # symbolizer, a second process that reads the target's debugging data and
  # is waited for on every such line; in a run of a few seconds that took
  # tenths of it. Coverage, corpus and failure reports are the same.
  # -purge_allocator_interval=-1: libFuzzer otherwise hands the allocator's
  # free memory back to the system every second, to be touched afresh by
  # the next inputs; the bound on the process's memory is still checked.
  # -reload=0: libFuzzer otherwise lists its corpus folder every second and
  # reads back every file written since, to take inputs that other processes
  # fuzzing the same folder found; here one process writes that folder, so
  # each pass only read its own new inputs again (6-7 % of a run once the
  # folder holds a few hundred files).
  # setsid -w: the target in a session of its own. The kernel shares the
  # processors between sessions first and then between the processes of
  # each, so work started beside this script in its session (a parallel
  # build or test run) would otherwise take most of the target's share;
  # the target's exit status is passed through.
  ticks_before=$(waited_ticks)
  if ! setsid -w "build-fuzz/fuzz/$t" -max_total_time="$secs" -rss_limit_mb=4096 -print_funcs=0 \
    -purge_allocator_interval=-1 -reload=0 "${options[@]}" \
    "fuzz/corpus-$t" "$seeds" >"$log" 2>&1; then
    tail -40 "$log"
    echo "== $t failed (the whole output: $log)" >&2
    exit 1
  fi
  cpu_ticks=$(($(waited_ticks) - ticks_before))
  tail -2 "$log"
  # The rate: inputs a second over the whole run (libFuzzer's closing line
  # "Done N runs in S second(s)"), which tells whether the target tests
  # enough inputs in CI's few seconds. Beside it the inputs a second of
  # processor time the target had: on a busy machine the first falls with
  # the target's share of the processors (a process that does the same
  # work, with the same page faults, gets a third of a processor where
  # two dozen others want one), the second stays with the target's own
  # work per input and tells a slower target from a busier machine.
  done_line=$(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "$log" | tail -1 || true)
  runs=$(echo "$done_line" | awk '{print $2}')
  took=$(echo "$done_line" | awk '{print $5}')
  if [ -n "$runs" ] && [ -n "$took" ]; then
    per_cpu=$((runs * ticks_per_second / (cpu_ticks > 0 ? cpu_ticks : 1)))
    cpu_text="$((cpu_ticks / ticks_per_second)).$(printf '%02d' $((cpu_ticks % ticks_per_second * 100 / ticks_per_second)))"
    echo "== $t: $((runs / (took > 0 ? took : 1))) inputs a second ($runs runs in $took s)," \
      "$per_cpu a second of processor time ($cpu_text s)"
    rates+=("$t $((runs / (took > 0 ? took : 1))) $per_cpu")
  fi
done
if ((${#rates[@]} > 0)); then
  echo "== inputs a second, by target (of wall time, of processor time):"
  printf '   %s\n' "${rates[@]}"
fi
