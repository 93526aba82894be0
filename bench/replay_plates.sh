#!/usr/bin/env bash
# The replay over the eight plate photographs at full size (2448 x 2448),
# ours against a C++ program over OpenCV doing the same work, both
# single-threaded.
# Ours: the main window opens the photographs, records "GrayScale",
# "Binarization: 120" and "Hought Circle: 4 - 30" and runs "Replicar
# Algoritmo" (each image reloaded from its file, filtered, binarized and
# outlined, circles counted and stamped).
# OpenCV (bench/replay_plates_opencv.cc): imread, cvtColor to gray,
# threshold and HoughCircles (gradient method, radii 4 .. 30) per image. Its
# Canny thresholds are chosen per image so that its edge pixels are as many
# as our outline's, as near as a two-valued image allows (both counts are
# printed): the work of both grows with the edge pixels.
# Three passes (PASSES), each timing both; prints each pass's time per image
# and ratio, then the median ratio with the min and max, then per image (last
# pass) our time per stage, OpenCV's time, and the counts (ours, OpenCV's,
# people's: the methods differ, the counts are for reading, not judging).
# Build first: cmake -S . -B build-bench -G Ninja -DCC_BUILD_BENCH=ON &&
#              cmake --build build-bench --target bench_replay_plates
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_replay_plates
pkg-config --exists opencv4 2>/dev/null || { echo "libopencv-dev is needed" >&2; exit 1; }
PLATES=${CC_BENCH_PLATES:-/work/shared/plates}
[ -d "$PLATES" ] || PLATES="$(cd .. && pwd)/shared/plates"
THRESHOLD=${CC_BENCH_THRESHOLD:-120}
RMIN=4
RMAX=30
PASSES=${PASSES:-3}

bench_tmp
# shellcheck disable=SC2046
g++ -O2 -o "$tmp/cv_replay" bench/replay_plates_opencv.cc $(pkg-config --cflags --libs opencv4)

printf "%-6s %16s %16s %8s\n" pass "ours ms/image" "OpenCV ms/image" ratio
for p in $(seq "$PASSES"); do
  QT_QPA_PLATFORM=offscreen CC_BENCH_PLATES="$PLATES" CC_BENCH_THRESHOLD="$THRESHOLD" \
    CC_BENCH_RADII="$RMIN - $RMAX" "$bin" 2>/dev/null >"$tmp/ours.txt"
  args=()
  while read -r name edges; do args+=("$PLATES/$name" "$edges"); done \
    < <(awk '$1 == "image" { print $2, $10 }' "$tmp/ours.txt")
  OMP_NUM_THREADS=1 "$tmp/cv_replay" "$THRESHOLD" "$RMIN" "$RMAX" "${args[@]}" >"$tmp/cv.txt"
  a=$(awk '$1 == "replay" { print $4 }' "$tmp/ours.txt")
  b=$(awk -v n="$(awk '$1 == "image"' "$tmp/cv.txt" | wc -l)" '$1 == "total" { print $2 / n }' "$tmp/cv.txt")
  echo "$p $a $b" | awk '{ printf "%-6s %16.1f %16.1f %8.2f\n", $1, $2, $3, ($3 > 0 ? $2 / $3 : 0) }' | tee -a "$tmp/passes.txt"
done
sort -k4,4g "$tmp/passes.txt" | awk '{ r[NR] = $4 } END {
  printf "replay per image (load, gray, threshold, circles), ours / OpenCV [not the same output]: median %.2f (min %.2f, max %.2f) of %d passes\n",
    r[int((NR + 1) / 2)], r[1], r[NR], NR }'

printf "\n%-12s %7s %7s %8s %8s %8s | %8s | %6s %6s %6s | %7s %7s %6s\n" image load gray binarize circles total \
  "OpenCV" ours OpenCV people "edges" "OpenCV" param1
join <(awk '$1 == "image" { print $2, $3, $4, $5, $6, $7, $8, $9, $10 }' "$tmp/ours.txt" | sort) \
     <(awk '$1 == "image" { print $2, $3, $4, $5, $6 }' "$tmp/cv.txt" | sort) |
  awk '{ printf "%-12s %7s %7s %8s %8s %8s | %8s | %6s %6s %6s | %7s %7s %6s\n", $1, $2, $3, $4, $5, $6, $10, $7, $11, $8, $9, $12, $13 }'
echo "same work: NO, not the same output: load, gray and threshold alike, but the circle methods"
echo " differ (compare the ours and OpenCV count columns); OpenCV's Canny thresholds are tuned per"
echo " image to about our outline's edge pixels, so the work grows alike, not the result (one thread"
echo " on both sides)"
