#!/usr/bin/env bash
# Circle counting on a 2448 x 2448 plate photograph, ours against
# cv2.HoughCircles, both single-threaded.
# Ours: CountCircles on our own edge map (DetectCannyEdgesGray with the
# identification window's initial thresholds 93 and 20), radii 4 .. 30
# (BM_CountCircles of bench_canny_hough). OpenCV: HoughCircles (gradient
# method, radii 4 .. 30) on the gray photograph, its Canny thresholds chosen
# so that its edge pixels are as many as ours (both counts printed): the
# methods differ, the work of both grows with the edge pixels.
# Three passes (PASSES), each timing both (ours: median of RUNS benchmark
# repetitions; OpenCV: median of RUNS runs); prints each pass's ratio, then
# the median ratio with the min and max.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_canny_hough
bench_plate_cv
RUNS=${RUNS:-3}
PASSES=${PASSES:-3}

bench_tmp
bench_plate_hough

printf "%-6s %10s %10s %8s\n" pass "ours ms" "OpenCV ms" ratio
for p in $(seq "$PASSES"); do
  "$bin" --benchmark_filter='BM_CountCircles$' --benchmark_repetitions="$RUNS" \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >"$tmp/ours.csv"
  a=$(awk -F, '$1 == "\"BM_CountCircles_median\"" { print $3 }' "$tmp/ours.csv")
  "$PY" bench/hough_circles_opencv.py "$tmp/plate.bmp" "$RUNS" "$edges" >"$tmp/cv.txt"
  b=$(awk '$1 == "hough" { print $2 }' "$tmp/cv.txt")
  echo "$p $a $b" | awk '{ printf "%-6s %10.1f %10.1f %8.2f\n", $1, $2, $3, ($3 > 0 ? $2 / $3 : 0) }' | tee -a "$tmp/passes.txt"
done
sort -k4,4g "$tmp/passes.txt" | awk '{ r[NR] = $4 } END {
  printf "circles r 4..30, matched edges, ours / OpenCV [not the same output]: median %.2f (min %.2f, max %.2f) of %d passes\n",
    r[int((NR + 1) / 2)], r[1], r[NR], NR }'
cv() { awk -v k="$1" '$1 == k { print $2 }' "$tmp/cv.txt"; }
echo "edge pixels: ours $edges, OpenCV $(cv edges) (param1 $(cv param1))"
echo "circles: ours $circles, OpenCV $(cv circles)"
echo "same work: NO, not the same output: the methods differ and OpenCV finds $(cv circles) circles"
echo " where ours finds $circles; the ratio compares time on about as many edge pixels only (one thread"
echo " on both sides)"
