#!/usr/bin/env bash
# GML reading, ours against OGR's C API: a GML 2 document of about 100 MB
# (points, lines and polygons with a text, an integer and a decimal value,
# its schema beside it), written by the bench program. Each side reads every
# shape with every vertex and attribute; the script prints seconds, shapes,
# vertices, checksum, peak memory (KB) and processor seconds of each run, in
# RUNS pairs (five by default; ours and OGR's one after the other, so that a
# change of the machine's load meets both sides of a pair alike), each
# pair's ratios ours / OGR, and the pairs' processor time ratios with their
# range and median beside the target. OGR's checksum counts the identifier
# attribute as a field; ours takes it as a text field too. Last, the page
# faults of one more run of each. BIN=path runs another build of
# bench_cadxml_gml (to compare with an earlier one).
# Ours parses a document this large on a second thread while the first
# makes the shapes when a processor is idle at the open (and the store
# readies its next run of memory on a third): its wall time is then below
# its processor time, which the hand-over of every event raises by about a
# fifteenth. On a busy machine it parses on the reading thread. The last
# lines show one run of each way (CC_BENCH_GML_AHEAD=on forces the parse
# thread, off keeps the parse on the reading thread). A loaded machine
# shows in the ratios.
#   bash bench/cadxml_gml.sh [megabytes]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_cadxml_gml
bin=${BIN:-$bin}
MB=${1:-100}
bench_tmp

gcc -O2 -o "$tmp/ogr_read" bench/exchange_shp_ogr.c $(gdal-config --cflags) $(gdal-config --libs)

"$bin" make "$MB" "$tmp/items.gml"
# The same program runs at two speeds from run to run on a shared machine
# (a loop of fixed work takes 0.2 s or 0.4 s of processor time alike), so
# one pair's ratio can be off by that much either way: the median of the
# pairs' processor time ratios is the figure to read.
RUNS=${RUNS:-5}
bench_pair_runs "$tmp/items.gml"
paste -d' ' "$tmp/pairs" "$tmp/cpus" |
  awk '{ print $1, $2, $3, $4, $5, $6, $13, $14, $7, $8, $9, $10, $11, $12, $15, $16 }' >"$tmp/joined"
# A pair's line: ours seconds shapes vertices checksum KB processor user
# system (fields 1-8), then OGR's the same (9-16).
awk '
  function median(a, k,   i, j, x) {
    for (i = 2; i <= k; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
    return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  function q(a, b) { return a / (b > 0 ? b : 0.001) }
  { c[NR] = q($6, $14); w[NR] = q($1, $9); m[NR] = q($5, $13); u[NR] = q($7, $15); s[NR] = q($8, $16)
    v = v sprintf(" %.2f", c[NR])
    if (NR == 1 || c[NR] < c0) c0 = c[NR]; if (NR == 1 || c[NR] > c1) c1 = c[NR]
    if (NR == 1 || $6 < op0) op0 = $6; if (NR == 1 || $6 > op1) op1 = $6
    if (NR == 1 || $14 < gp0) gp0 = $14; if (NR == 1 || $14 > gp1) gp1 = $14 }
  END {
    printf "processor seconds: ours %.2f-%.2f, OGR %.2f-%.2f\n", op0, op1, gp0, gp1
    printf "ratio ours/OGR: processor time (pairs%s; %.2f-%.2f; median %.2f) (target <= 1.0), user median %.2f, system median %.2f, wall time median %.2f, peak memory median %.2f\n",
      v, c0, c1, median(c, NR), median(u, NR), median(s, NR), median(w, NR), median(m, NR) }' "$tmp/joined"
# The page faults, user and system time of one more run of each side: ours
# keeps every shape in memory (OGR hands features out one at a time), and
# each new page of that memory costs a fault and the kernel's zeroing (and,
# for its huge pages on a busy machine, compaction), system time that
# counts in the processor time.
/usr/bin/time -f "page faults ours: %R (user %U s, system %S s)" "$bin" read "$tmp/items.gml" >/dev/null
/usr/bin/time -f "page faults OGR:  %R (user %U s, system %S s)" "$tmp/ogr_read" "$tmp/items.gml" >/dev/null
bench_threads "ours (parse on the reading thread)" env CC_BENCH_GML_AHEAD=off "$bin" read "$tmp/items.gml"
bench_threads "ours (parse thread beside)" env CC_BENCH_GML_AHEAD=on "$bin" read "$tmp/items.gml"
same_work "yes (every shape, vertex and attribute of the same document, checksums side by side);"
echo " OGR one thread, ours parses on a thread beside when a processor is idle: processor time in the ratios, and a"
echo " one-processor run above"
