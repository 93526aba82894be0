#!/usr/bin/env bash
# Shapefile attributes through the layer, ours against OGR's C API: a table
# of 43 fields (texts, integers, reals, dates) and 6,630 polygons of 24 to 60
# vertices, made by ogr2ogr from a generated CSV (WKT geometry, a .csvt with
# the field types). Ours opens it through the layer factory and reads every
# vertex and every attribute by name through the layer's cursor; OGR's side
# (exchange_shp_ogr.c) reads every feature, vertex and field. Prints seconds,
# records, vertices, checksum and peak memory (KB) of each, fastest of three
# runs, and the ratios ours / OGR (below 1: ours is faster).
#   bash bench/exchange_shp_layer.sh [polygons]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_exchange_shp_layer
N=${1:-6630}
bench_tmp
gcc -O2 -o "$tmp/ogr_read" bench/exchange_shp_ogr.c $(gdal-config --cflags) $(gdal-config --libs)

# The source: WKT, then 15 texts, 14 integers, 12 reals and 2 dates.
awk -v n="$N" -v csvt="$tmp/table.csvt" 'BEGIN {
  srand(7);
  head = "WKT"; types = "\"WKT\"";
  for (i = 1; i <= 15; ++i) { head = head ",TEXT" i; types = types ",\"String(32)\"" }
  for (i = 1; i <= 14; ++i) { head = head ",INT" i; types = types ",\"Integer(9)\"" }
  for (i = 1; i <= 12; ++i) { head = head ",REAL" i; types = types ",\"Real(19.8)\"" }
  for (i = 1; i <= 2; ++i) { head = head ",DAY" i; types = types ",\"Date\"" }
  print head; print types > csvt;
  pi = atan2(0, -1);
  for (r = 1; r <= n; ++r) {
    cx = rand() * 100000; cy = rand() * 100000; m = 24 + int(rand() * 37);
    wkt = "\"POLYGON ((";
    for (k = 0; k <= m; ++k) {
      a = -2 * pi * (k % m) / m; rr = 200 + 50 * sin(5 * a);
      wkt = wkt (k ? "," : "") sprintf("%.3f %.3f", cx + rr * cos(a), cy + rr * sin(a));
    }
    line = wkt "))\"";
    for (i = 1; i <= 15; ++i) line = line ",name " r " of field " i;
    for (i = 1; i <= 14; ++i) line = line "," int(rand() * 1000000) - 500000;
    for (i = 1; i <= 12; ++i) line = line "," sprintf("%.6f", (rand() - 0.5) * 100000);
    for (i = 1; i <= 2; ++i) line = line "," sprintf("%04d-%02d-%02d", 1950 + int(rand() * 70), 1 + int(rand() * 12), 1 + int(rand() * 28));
    print line;
  }
}' > "$tmp/table.csv"
ogr2ogr -q -f "ESRI Shapefile" "$tmp/table.shp" "$tmp/table.csv" -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO -nlt POLYGON

ours=$(best "$bin" "$tmp/table.shp")
ogr=$(best "$tmp/ogr_read" "$tmp/table.shp")
echo "table ours: $ours"
echo "table OGR:  $ogr"
awk -v a="$ours" -v b="$ogr" 'BEGIN{split(a,x," "); split(b,y," ");
  printf "table ratio ours/OGR: time %.2f, peak memory %.2f\n", x[1]/y[1], x[5]/y[5]}'
same_work "yes (every vertex and attribute of the same file, checksums side by side; ours by name"
echo " through the layer's cursor, OGR by index; one thread on both sides)"
