#!/usr/bin/env bash
# GPX editing, ours against OGR's C API reading the same file whole (the
# reference: OGR has no GPX update). On the file of cadxml_gpx.sh (about
# 100 MB: 10,000 waypoints, then tracks of 1,000 points):
#   keep    open with the waypoints only, rename one, save: the tracks,
#           not read, are read again from the old file and written back;
#   revert  open whole, rename one waypoint, revert it: the revert alone,
#           which reads the file again.
# Each of three runs on a fresh copy, beside an OGR read; prints every run
# and the ratios ours / OGR (wall time, processor time, peak memory): their
# minimum and maximum. The processor time and memory of ours are the whole
# run's (for revert: the open too; its wall time is the revert's alone).
#   bash bench/cadxml_gpx_keep.sh [megabytes]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_cadxml_gpx
MB=${1:-100}
bench_tmp

gcc -O2 -o "$tmp/ogr_read" bench/cadxml_gpx_ogr.c $(gdal-config --cflags) $(gdal-config --libs)
"$bin" make "$MB" "$tmp/tracks.gpx"
ls -l "$tmp/tracks.gpx" | awk '{printf "file: %.1f MB\n", $5 / 1048576}'

for mode in keep revert; do
  : >"$tmp/pairs"
  for i in $(seq "${RUNS:-3}"); do
    cp "$tmp/tracks.gpx" "$tmp/copy.gpx"
    o=$(bench_timed "$bin" "$mode" "$tmp/copy.gpx")
    g=$(bench_timed "$tmp/ogr_read" "$tmp/tracks.gpx")
    echo "$mode run $i ours: $o"
    echo "$mode run $i OGR:  $g"
    echo "$o $g" >>"$tmp/pairs"
  done
  awk -v m="$mode" '{ w = $1 / $7; c = $6 / $12; k = $5 / $11
         if (NR == 1 || w < w0) w0 = w; if (NR == 1 || w > w1) w1 = w
         if (NR == 1 || c < c0) c0 = c; if (NR == 1 || c > c1) c1 = c
         if (NR == 1 || k < k0) k0 = k; if (NR == 1 || k > k1) k1 = k }
       END { printf "%s: ratio ours/OGR read (min-max of %d runs): wall time %.2f-%.2f, processor time %.2f-%.2f, peak memory %.2f-%.2f\n", m, NR, w0, w1, c0, c1, k0, k1 }' "$tmp/pairs"
done
same_work "no, by design: OGR cannot update GPX, so its whole read of the file is the reference the"
echo " keep and revert runs are measured against (one thread on both sides)"
