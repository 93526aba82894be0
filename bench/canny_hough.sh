#!/usr/bin/env bash
# Edge detection and circle counting, ours against OpenCV on the same
# 2448 x 2448 plate photograph, both single-threaded. The benchmark program
# writes the photograph as a bitmap file for OpenCV; times are our median and
# OpenCV's best of RUNS runs.
#   Canny: our DetectCannyEdges (no gray step, no blur) against cv2.Canny on
#   the gray image, and our DetectCannyEdgesGray (gray, blur, Canny) against
#   cv2.cvtColor + cv2.GaussianBlur 5 x 5 + cv2.Canny.
#   Circles: our CountCircles on our edge map (identification window's
#   initial thresholds 93 and 20), radii 4 .. 30, against cv2.HoughCircles
#   (gradient method, radii 4 .. 30). The two methods differ; the work of
#   both grows with the number of edge pixels, so OpenCV runs once with its
#   Canny threshold chosen to give about as many edge pixels as ours, and
#   once with param1 = 30.
# Edge detection runs in PASSES passes (3 by default), each comparing our
# median of RUNS runs with OpenCV's median of RUNS runs; the ratio printed is
# the median of the passes' ratios, with their smallest and largest.
# The passes are printed in wall clock and in processor time; on a busy
# machine the latter is the steadier. CC_NO_512_KERNELS=1 runs ours with
# the 256-bit kernels only.
# Then the peak memory (maximum resident set, /usr/bin/time -v) of one run of
# each stage, beside a run that only loads the image.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_canny_hough
bench_plate_cv
RUNS=${RUNS:-5}

bench_tmp

# One program run per benchmark: the CSV reporter wants the same counters in
# every row.
for b in CountCircles; do
  "$bin" --benchmark_filter="BM_$b\$" --benchmark_repetitions="$RUNS" \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >>"$tmp/ours.csv"
done
ours() { awk -F, -v n="\"BM_$1_median\"" '$1 == n { printf "%.1f", $3 }' "$tmp/ours.csv"; }
bench_plate_hough
"$PY" bench/canny_hough_opencv.py "$tmp/plate.bmp" "$RUNS" "$edges" >"$tmp/cv.txt"
cv() { awk -v k="$1" '$1 == k { printf "%s", $2 }' "$tmp/cv.txt"; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }'; }
row() { printf "%-52s %9s %9s %7s\n" "$1" "$2" "$3" "$(ratio "$2" "$3")"; }

# Passes of edge detection: one line each, "ours_canny cv_canny
# ours_gray cv_gray" in ms of wall clock, then the same four in processor
# time (which a machine busy with other work disturbs less).
PASSES=${PASSES:-3}
for _ in $(seq "$PASSES"); do
  "$bin" --benchmark_filter='BM_Canny(Gray)?$' --benchmark_repetitions="$RUNS" \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >"$tmp/pass.csv"
  "$PY" bench/canny_hough_opencv.py "$tmp/plate.bmp" --canny "$RUNS" >"$tmp/cvpass.txt"
  # OpenCV's processor time: the same calls, timed by the thread's clock.
  "$PY" - "$tmp/plate.bmp" "$RUNS" >>"$tmp/cvpass.txt" <<'EOF'
import sys, time
sys.path.insert(0, "bench")
import canny_hough_opencv as cv
img, gray = cv.load(sys.argv[1])
runs = int(sys.argv[2])
def median_cpu_ms(fn):
    t = []
    for _ in range(runs):
        c0 = time.thread_time()
        fn()
        t.append((time.thread_time() - c0) * 1000.0)
    t.sort()
    m = len(t) // 2
    return t[m] if len(t) % 2 else (t[m - 1] + t[m]) / 2
print("canny_cpu %.3f" % median_cpu_ms(lambda: cv.canny(gray)))
print("canny_pipeline_cpu %.3f" % median_cpu_ms(lambda: cv.canny_pipeline(img)))
EOF
  med() { awk -F, -v n="\"BM_$1_median\"" '$1 == n { printf "%.2f", $3 }' "$tmp/pass.csv"; }
  cvp() { awk -v k="$1" '$1 == k { printf "%s", $2 }' "$tmp/cvpass.txt"; }
  cpu() { awk -F, -v n="\"BM_$1_median\"" '$1 == n { printf "%.2f", $4 }' "$tmp/pass.csv"; }
  echo "$(med Canny) $(cvp canny) $(med CannyGray) $(cvp canny_pipeline)" \
    "$(cpu Canny) $(cvp canny_cpu) $(cpu CannyGray) $(cvp canny_pipeline_cpu)" >>"$tmp/passes.txt"
done
# Column a (ours) and b (OpenCV) of the passes: the medians of each side
# and of the ratios, and the ratios' smallest and largest.
passrow() {
  awk -v a="$2" -v b="$3" -v name="$1" '
    { x[NR] = $a; y[NR] = $b; r[NR] = ($b > 0 ? $a / $b : 0) }
    function med(v, n,   i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    END {
      n = NR; lo = r[1]; hi = r[1]
      for (i = 2; i <= n; i++) { if (r[i] < lo) lo = r[i]; if (r[i] > hi) hi = r[i] }
      printf "%-52s %9.1f %9.1f %7.2f  (%d passes: %.2f .. %.2f)\n", name, med(x, n), med(y, n), med(r, n), n, lo, hi
    }' "$tmp/passes.txt"
}
printf "%-52s %9s %9s %7s\n" stage "ours ms" "OpenCV ms" ratio
passrow "Canny" 1 2
passrow "gray + blur + Canny" 3 4
passrow "Canny, processor time" 5 6
passrow "gray + blur + Canny, processor time" 7 8
row "circles r 4..30, OpenCV edges matched (param1 $(cv hough_matched_param1)) [not same output]" "$(ours CountCircles)" "$(cv hough_matched)"
row "circles r 4..30, OpenCV param1 30 [not same output]" "$(ours CountCircles)" "$(cv hough_30)"
echo "edge pixels: ours $edges, OpenCV $(cv hough_matched_edges) (matched) and $(cv hough_30_edges) (param1 30)"
echo "circles: ours $circles, OpenCV $(cv hough_matched_circles) (matched) and $(cv hough_30_circles) (param1 30)"

peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }'; }
# OpenCV's column carries the Python interpreter with numpy and cv2 loaded:
# measured alone, and taken off in the last column.
pybase=$(peak "$PY" -c 'import numpy, cv2')
printf "\n%-52s %9s %9s %14s\n" "peak memory (MiB)" ours OpenCV "OpenCV-Python"
pkrow() {
  printf "%-52s %9s %9s %14s\n" "$1" "$2" "$3" "$(( $3 - pybase ))"
}
pkrow "load the image only" \
  "$(CC_BENCH_WRITE_IMAGE="$tmp/again.bmp" peak "$bin")" "$(peak "$PY" bench/canny_hough_opencv.py "$tmp/plate.bmp" --only load)"
pkrow "gray + blur + Canny" \
  "$(CC_BENCH_ONLY=canny peak "$bin")" "$(peak "$PY" bench/canny_hough_opencv.py "$tmp/plate.bmp" --only canny)"
pkrow "circles (ours: after our Canny; OpenCV: param1 30)" \
  "$(CC_BENCH_ONLY=hough peak "$bin")" "$(peak "$PY" bench/canny_hough_opencv.py "$tmp/plate.bmp" --only hough)"
echo "(Python with numpy and cv2 loaded, nothing read: $pybase MiB, taken off in the last column)"
echo "same work: Canny rows yes (the same image, edge maps of the same kind; one thread on both"
echo " sides, processor time beside wall time); circle rows NOT the same output (ours finds $circles"
echo " circles, OpenCV $(cv hough_matched_circles) and $(cv hough_30_circles): different methods, timed"
echo " on about as many edge pixels, no like-for-like ratio)"
