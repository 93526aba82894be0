#!/usr/bin/env bash
# Point filters, ours against ImageMagick on the same 12-megapixel image.
# The benchmark program writes its image as a bitmap file; each ImageMagick
# operation is timed as "convert image.bmp <op> null:" minus the same command
# without the operation (decoding and discarding), best of several runs. ImageMagick runs
# once with its default threads and once with one thread; ours is one thread.
# Prints, per operation, our time, ImageMagick's and the ratio ours/theirs.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_point_filters
CONVERT=convert
[ -x /usr/bin/convert ] && CONVERT=/usr/bin/convert
command -v "$CONVERT" >/dev/null || { echo "ImageMagick convert not found" >&2; exit 1; }
RUNS=${RUNS:-5}

bench_tmp
CC_BENCH_WRITE_IMAGE="$tmp/plate.bmp" "$bin"

now_ms() { date +%s%N | awk '{ printf "%.3f", $1 / 1e6 }'; }
# best_ms <args...>: best wall time of RUNS runs of convert, in milliseconds.
best_ms() {
  local best="" t0 t1 d
  for ((i = 0; i < RUNS; i++)); do
    t0=$(now_ms)
    "$CONVERT" "$@" >/dev/null
    t1=$(now_ms)
    d=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$best" ] || awk -v d="$d" -v b="$best" 'BEGIN { exit !(d < b) }'; then best=$d; fi
  done
  echo "$best"
}

# Our times (ms) from the benchmark program's CSV output.
bench_run_ours --benchmark_filter='BM_(InvertColors|ConvertToGray|ApplyThreshold)$'
ours() { awk -F, -v n="\"BM_$1_min\"" '$1 == n { printf "%.3f", $3 }' "$tmp/ours.csv"; }
# Older benchmark libraries have no "min" aggregate: falls back to the mean.
ours_or_mean() { bench_ours "$1"; }

# ImageMagick's time for one operation: the operation repeated k times in one
# command (each run works on the previous result in place), minus decoding
# and discarding the image, divided by k. Repeating keeps the operation's
# share well above the run-to-run noise of decoding.
declare -A base
for threads in all one; do
  limit=()
  [ "$threads" = one ] && limit=(-limit thread 1)
  base[$threads]=$(best_ms "${limit[@]}" "$tmp/plate.bmp" null:)
done
im_op_ms() {  # im_op_ms <threads> <k> <operation...>
  local threads=$1 k=$2; shift 2
  local limit=() ops=() t
  [ "$threads" = one ] && limit=(-limit thread 1)
  for ((j = 0; j < k; j++)); do ops+=("$@"); done
  t=$(best_ms "${limit[@]}" "$tmp/plate.bmp" "${ops[@]}" null:)
  awk -v t="$t" -v z="${base[$threads]}" -v k="$k" \
    'BEGIN { d = (t - z) / k; if (d < 0.1) d = 0.1; printf "%.1f", d }'
}
printf "%-30s %9s %13s %7s %13s %7s\n" operation "ours ms" "IM ms (all)" ratio "IM ms (1 thr)" ratio
row() {  # row <our benchmark name> <label> <k> <ImageMagick operation...>
  local name=$1 label=$2 k=$3; shift 3
  local o a b
  o=$(ours_or_mean "$name")
  a=$(im_op_ms all "$k" "$@")
  b=$(im_op_ms one "$k" "$@")
  printf "%-30s %9.1f %13s %7.2f %13s %7.2f\n" "$label" "$o" "$a" \
    "$(awk -v o="$o" -v t="$a" 'BEGIN { print o / t }')" "$b" \
    "$(awk -v o="$o" -v t="$b" 'BEGIN { print o / t }')"
}
row InvertColors "InvertColors / -negate" 20 -negate
# "-set colorspace sRGB" marks the image colour again so that every
# repetition really converts (ImageMagick skips converting a gray image to gray).
row ConvertToGray "ConvertToGray / -colorspace Gray" 3 -set colorspace sRGB -colorspace Gray
row ApplyThreshold "ApplyThreshold / -threshold" 20 -threshold 50%
echo "(ImageMagick: decode and discard ${base[all]} ms with all threads, ${base[one]} ms with one;"
echo " ratio < 1 means ours is faster)"
