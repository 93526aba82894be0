#!/usr/bin/env bash
# The replay over the eight plate photographs at full size (2448 x 2448),
# ours against an OpenCV script doing the same work, both single-threaded.
# Ours: the main window opens the photographs, records "GrayScale",
# "Binarization: 120" and "Hought Circle: 4 - 30" and runs "Replicar
# Algoritmo" (each image reloaded from its file, filtered, binarized and
# outlined, circles counted and stamped). OpenCV: imread, cvtColor to gray,
# threshold and HoughCircles (gradient method, radii 4 .. 30) per image.
# Prints the time per image of each and the ratio, then our time per stage
# and the counts (ours, OpenCV's, people's; the methods differ, the counts
# are for reading, not for judging).
# Build first: cmake -S . -B build-bench -G Ninja -DCC_BUILD_BENCH=ON &&
#              cmake --build build-bench --target bench_replay_plates
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_replay_plates
PY=/usr/bin/python3
"$PY" -c 'import cv2' 2>/dev/null || { echo "python3-opencv is needed (/usr/bin/python3)" >&2; exit 1; }
PLATES=${CC_BENCH_PLATES:-/work/shared/plates}
[ -d "$PLATES" ] || PLATES="$(cd .. && pwd)/shared/plates"
THRESHOLD=${CC_BENCH_THRESHOLD:-120}
RMIN=4
RMAX=30

bench_tmp
QT_QPA_PLATFORM=offscreen CC_BENCH_PLATES="$PLATES" CC_BENCH_THRESHOLD="$THRESHOLD" \
  CC_BENCH_RADII="$RMIN - $RMAX" "$bin" >"$tmp/ours.txt"
mapfile -t files < <(ls "$PLATES"/*.jpg | sort)
OMP_NUM_THREADS=1 "$PY" bench/replay_plates_opencv.py "$THRESHOLD" "$RMIN" "$RMAX" "${files[@]}" >"$tmp/cv.txt"

n=${#files[@]}
ours_total=$(awk '$1 == "replay" { print $3 }' "$tmp/ours.txt")
cv_total=$(awk '$1 == "total" { print $2 }' "$tmp/cv.txt")
awk -v n="$n" -v a="$ours_total" -v b="$cv_total" 'BEGIN {
  printf "%-44s %10s %10s %8s\n", "replay over " n " photographs", "ours ms", "OpenCV ms", "ratio"
  printf "%-44s %10.1f %10.1f %8.1f\n", "per image (load, gray, threshold, circles)", a / n, b / n, (b > 0 ? a / b : 0)
  printf "%-44s %10.1f %10.1f\n", "all images", a, b }'

printf "\n%-12s %8s %8s %9s %8s %8s | %6s %6s %6s\n" image "load" "gray" "binarize" "circles" "total" ours OpenCV people
join <(awk '$1 == "image" { print $2, $3, $4, $5, $6, $7, $8, $9 }' "$tmp/ours.txt" | sort) \
     <(awk '$1 == "image" { print $2, $4 }' "$tmp/cv.txt" | sort) |
  awk '{ printf "%-12s %8s %8s %9s %8s %8s | %6s %6s %6s\n", $1, $2, $3, $4, $5, $6, $7, $9, $8 }'
