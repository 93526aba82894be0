#!/usr/bin/env bash
# Edge detection and circle counting, ours against OpenCV on the same
# 2448 x 2448 plate photograph, both single-threaded. The benchmark program
# writes the photograph as a bitmap file for OpenCV; times are the best
# (ours: the median) of several runs. Ours: DetectCannyEdgesGray (gray,
# blur, gradient, suppression, thresholds, hysteresis) and CountCircles on
# its edge map with radii 4 .. 30; OpenCV: cv2.Canny on the gray image and
# cv2.HoughCircles (gradient method, radii 4 .. 30).
# Prints each time, the ratio ours/OpenCV, and the peak memory (maximum
# resident set, from /usr/bin/time -v) of one run of each stage, beside the
# peak of a run that only loads the image.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-bench}
bin="$BUILD_DIR/bench/bench_canny_hough"
[ -x "$bin" ] || { echo "missing $bin (build with -DCC_BUILD_BENCH=ON)" >&2; exit 1; }
PY=/usr/bin/python3
"$PY" -c 'import cv2' 2>/dev/null || { echo "python3-opencv is needed (/usr/bin/python3)" >&2; exit 1; }
RUNS=${RUNS:-5}
export CC_BENCH_PLATE=${CC_BENCH_PLATE:-/work/shared/plates/plate2.jpg}
[ -f "$CC_BENCH_PLATE" ] || CC_BENCH_PLATE="$(cd .. && pwd)/shared/plates/plate2.jpg"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
CC_BENCH_WRITE_IMAGE="$tmp/plate.bmp" "$bin"

# One program run per benchmark: the CSV reporter wants the same counters in
# every row.
for b in CannyGray CountCircles; do
  "$bin" --benchmark_filter="BM_$b\$" --benchmark_repetitions="$RUNS" \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >>"$tmp/ours.csv"
done
ours() { awk -F, -v n="\"BM_$1_median\"" '$1 == n { printf "%.1f", $3 }' "$tmp/ours.csv"; }
"$PY" bench/canny_hough_opencv.py "$tmp/plate.bmp" "$RUNS" >"$tmp/cv.txt"
cv() { awk -v k="$1" '$1 == k { printf "%.1f", $2 }' "$tmp/cv.txt"; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }'; }
printf "%-40s %10s %10s %8s\n" stage "ours ms" "OpenCV ms" ratio
c_ours=$(ours CannyGray); c_cv=$(cv canny)
h_ours=$(ours CountCircles); h_cv=$(cv hough)
printf "%-40s %10s %10s %8s\n" "Canny (ours: gray + blur + Canny)" "$c_ours" "$c_cv" "$(ratio "$c_ours" "$c_cv")"
printf "%-40s %10s %10s %8s\n" "circles r 4..30 (ours: on our edges)" "$h_ours" "$h_cv" "$(ratio "$h_ours" "$h_cv")"
echo "(circles found: ours $(CC_BENCH_ONLY=hough "$bin" | awk '/circles/ { print $2 }'), OpenCV $(awk '$1 == "circles" { print $2 }' "$tmp/cv.txt"); the two methods differ, see the benchmark program)"

peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }'; }
printf "\n%-40s %10s %10s\n" "peak memory (MiB)" ours OpenCV
printf "%-40s %10s %10s\n" "load the image only" \
  "$(CC_BENCH_WRITE_IMAGE="$tmp/again.bmp" peak "$bin")" "$(peak "$PY" bench/canny_hough_opencv.py "$tmp/plate.bmp" --only load)"
printf "%-40s %10s %10s\n" "Canny" \
  "$(CC_BENCH_ONLY=canny peak "$bin")" "$(peak "$PY" bench/canny_hough_opencv.py "$tmp/plate.bmp" --only canny)"
printf "%-40s %10s %10s\n" "circles (ours: Canny, then the count)" \
  "$(CC_BENCH_ONLY=hough peak "$bin")" "$(peak "$PY" bench/canny_hough_opencv.py "$tmp/plate.bmp" --only hough)"
