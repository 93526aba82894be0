#!/usr/bin/env bash
# The Gaussian preview of the filter window at 12 megapixels: ours
# (ApplyGaussianBlur, 100 passes at offset 2, the window's default) against
# OpenCV's GaussianBlur of the same spread (sigma = sqrt(8 x 100) = 28.3 in
# both directions), both single-threaded, best of RUNS rounds each, on the
# plate photograph stretched to 4000 x 3000 (CC_BENCH_PLATE, else
# plates/plate2.jpg of the shared folder, else a pattern). Prints both
# times and the ratio ours / OpenCV; with CC_BENCH_PLAIN=1 also the passes
# one after another.
# Build first: cmake -S . -B build-bench -G Ninja -DCC_BUILD_BENCH=ON &&
#              cmake --build build-bench --target bench_gaussian_blur
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_gaussian_blur
bench_plate_cv
RUNS=${RUNS:-3}

bench_tmp
photo=()
[ -n "${CC_BENCH_PLATE:-}" ] && [ -f "$CC_BENCH_PLATE" ] && photo=("$CC_BENCH_PLATE")
CC_BENCH_WRITE_IMAGE="$tmp/plate.bmp" "$bin" "$RUNS" "${photo[@]}" >"$tmp/ours.txt"
sigma=$(awk '$1 == "blur" { print $8 }' "$tmp/ours.txt")
OMP_NUM_THREADS=1 "$PY" bench/gaussian_blur_opencv.py "$tmp/plate.bmp" "$RUNS" "$sigma" >"$tmp/cv.txt"
ours=$(awk '$1 == "blur" { print $2 }' "$tmp/ours.txt")
cv=$(awk '$1 == "blur" { print $2 }' "$tmp/cv.txt")
size=$(awk '$1 == "blur" { print $3 "x" $4 }' "$tmp/ours.txt")
printf "%-34s %9s %10s %7s\n" operation "ours ms" "OpenCV ms" ratio
printf "%-34s %9.1f %10.1f %7s\n" "Gaussian $size sigma $sigma" "$ours" "$cv" "$(ratio "$ours" "$cv")"
awk '$1 == "plain" { printf "(the 100 passes one after another: %.1f ms)\n", $2 }' "$tmp/ours.txt"
echo "same work: no, the same spread only: ours is the filter's 100 in-place passes of a"
echo " four-neighbour average (the image the window has always shown, to the byte), OpenCV's a"
echo " separable Gaussian kernel of the same sigma; one thread on both sides"
