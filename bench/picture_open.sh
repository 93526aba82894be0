#!/usr/bin/env bash
# Opening the 2448 x 2448 plate photographs: ours (TPicture::LoadFromFile,
# file read and JPEG decoded into the 24-bit bitmap) against OpenCV's imread
# with the same libjpeg, both single-threaded, best of several rounds per
# file. Prints the time per image of each and the ratio (target: at most
# 1.1). The photographs: CC_BENCH_PLATES, else /work/shared/plates, else
# ../shared/plates; skipped with a line when none is there.
# Build first: cmake -S . -B build-bench -G Ninja -DCC_BUILD_BENCH=ON &&
#              cmake --build build-bench --target bench_picture_open
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_picture_open
PY=/usr/bin/python3
"$PY" -c 'import cv2' 2>/dev/null || { echo "python3-opencv is needed (/usr/bin/python3)" >&2; exit 1; }
PLATES=${CC_BENCH_PLATES:-/work/shared/plates}
[ -d "$PLATES" ] || PLATES="$(cd .. && pwd)/shared/plates"
if ! ls "$PLATES"/*.jpg >/dev/null 2>&1; then
  echo "picture_open: skipped, no plate photographs in $PLATES"
  exit 0
fi
ROUNDS=${CC_BENCH_ROUNDS:-5}
mapfile -t files < <(ls "$PLATES"/*.jpg | sort)

bench_tmp
# Warm the page cache so that both read from memory.
cat "${files[@]}" >/dev/null
"$bin" "$ROUNDS" "${files[@]}" >"$tmp/ours.txt"
OMP_NUM_THREADS=1 "$PY" bench/picture_open_opencv.py "$ROUNDS" "${files[@]}" >"$tmp/cv.txt"

n=${#files[@]}
printf "%-14s %12s %9s %10s %7s\n" image size "ours ms" "OpenCV ms" ratio
join <(awk '$1 == "image" { print $2, $3, $4 "x" $5 }' "$tmp/ours.txt" | sort) \
     <(awk '$1 == "image" { print $2, $3 }' "$tmp/cv.txt" | sort) |
  awk '{ printf "%-14s %12s %9.1f %10.1f %7.2f\n", $1, $3, $2, $4, ($4 > 0 ? $2 / $4 : 0) }'
ours=$(awk '$1 == "total" { print $2 }' "$tmp/ours.txt")
cv=$(awk '$1 == "total" { print $2 }' "$tmp/cv.txt")
awk -v n="$n" -v a="$ours" -v b="$cv" 'BEGIN {
  printf "%-14s %12s %9.1f %10.1f %7.2f\n", "per image", "", a / n, b / n, (b > 0 ? a / b : 0) }'
same_work "yes (every photograph decoded to 24-bit colour with the same libjpeg, one thread on both"
echo " sides); OpenCV's times are taken inside Python around imread alone"
