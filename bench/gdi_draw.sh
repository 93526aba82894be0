#!/usr/bin/env bash
# The drawing surface against cairo (python3-cairo) on the same work:
# 100,000 polylines of 20 points, and sixteen 4096 x 256 strips stretched
# onto 1920 x 1080. Prints the time per call of each and the ratio ours /
# cairo (below 1: ours is faster). The cairo program's loop runs in Python:
# its paths are built before timing, two calls per polyline remain.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_gdi_draw
RUNS=${RUNS:-3}
bench_tmp

"$bin" --benchmark_repetitions="$RUNS" --benchmark_format=csv 2>/dev/null >"$tmp/ours.csv"
ours() {
  # The smallest ns_per_call of the repetitions.
  awk -F, -v n="\"BM_$1\"" 'NR == 1 { for (i = 1; i <= NF; i++) { h = $i; gsub(/"/, "", h); if (h == "ns_per_call") c = i } }
    $1 == n && $c != "" { if (best == "" || $c + 0 < best) best = $c + 0 }
    END { printf "%.1f", best }' "$tmp/ours.csv"
}
pl=$(ours Polyline)
st=$(ours StretchStrips)
read -r cpl cst < <(/usr/bin/python3 bench/gdi_draw_cairo.py "$RUNS")

printf "%-34s %12s %12s %8s\n" "per call" "ours ns" "cairo ns" ratio
printf "%-34s %12.1f %12.1f %8.2f\n" "polyline, 20 points, 1 px" "$pl" "$cpl" "$(awk -v o="$pl" -v t="$cpl" 'BEGIN { print o / t }')"
printf "%-34s %12.1f %12.1f %8.2f\n" "strip 4096x256 -> 1920x67.5" "$st" "$cst" "$(awk -v o="$st" -v t="$cst" 'BEGIN { print o / t }')"
echo "(best of $RUNS runs each; ratio < 1 means ours is faster)"
same_work "yes in output (the same polylines and strips, the same sizes; one thread on both sides);"
echo " cairo's loop runs in Python, two calls per polyline, which its time includes"
