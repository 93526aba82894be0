#!/usr/bin/env bash
# GML reading, ours against OGR's C API: a GML 2 document of about 100 MB
# (points, lines and polygons with a text, an integer and a decimal value,
# its schema beside it), written by the bench program. Each side reads every
# shape with every vertex and attribute; the script prints seconds, shapes,
# vertices, checksum and peak memory (KB) of each of three runs, and the
# ratios ours / OGR (wall time, processor time, peak memory) of each run
# beside its OGR run: their minimum and maximum. OGR's
# checksum counts the identifier attribute as a field; ours takes it as a
# text field too.
#   bash bench/cadxml_gml.sh [megabytes]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_cadxml_gml
MB=${1:-100}
bench_tmp

# Reads the file with ours and with OGR one after the other RUNS times (three by default), so
# that each pair meets about the same load of a shared machine; prints every
# run (seconds, shapes, vertices, checksum, peak KB, processor seconds) and
# the ratios ours / OGR of each pair, their minimum and maximum (below 1:
# ours is faster or smaller).
timed() {
  /usr/bin/time -f "%U %S" -o "$tmp/cpu" "$@" >"$tmp/line"
  awk 'NR == FNR { line = $0; next } { printf "%s %.2f\n", line, $(NF - 1) + $NF }' "$tmp/line" "$tmp/cpu"
}
compare() {
  local i o g
  : >"$tmp/pairs"
  for i in $(seq "${RUNS:-3}"); do
    o=$(timed "$bin" read "$1")
    g=$(timed "$tmp/ogr_read" "$1")
    echo "run $i ours: $o"
    echo "run $i OGR:  $g"
    echo "$o $g" >>"$tmp/pairs"
  done
  awk '{ w = $1 / $7; c = $6 / $12; m = $5 / $11
         if (NR == 1 || w < w0) w0 = w; if (NR == 1 || w > w1) w1 = w
         if (NR == 1 || c < c0) c0 = c; if (NR == 1 || c > c1) c1 = c
         if (NR == 1 || m < m0) m0 = m; if (NR == 1 || m > m1) m1 = m }
       END { printf "ratio ours/OGR (min-max of %d runs): wall time %.2f-%.2f, processor time %.2f-%.2f, peak memory %.2f-%.2f\n", NR, w0, w1, c0, c1, m0, m1 }' "$tmp/pairs"
}
gcc -O2 -o "$tmp/ogr_read" bench/exchange_shp_ogr.c $(gdal-config --cflags) $(gdal-config --libs)

"$bin" make "$MB" "$tmp/items.gml"
compare "$tmp/items.gml"
