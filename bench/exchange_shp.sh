#!/usr/bin/env bash
# Shapefile reading, ours against OGR's C API: a 1,000,000-record point
# shapefile and a 100,000-polygon shapefile (20-vertex rings, a hole in every
# tenth; text, integer, real and date attributes), both written by our
# writers. Each side reads every shape and every attribute; the script prints
# seconds, records, vertices, checksum and peak memory (KB) of each, fastest
# of three runs, and the ratios ours / OGR (below 1: ours is faster).
#   bash bench/exchange_shp.sh [points] [polygons]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_exchange_shp
NP=${1:-1000000}
NG=${2:-100000}
bench_tmp
gcc -O2 -o "$tmp/ogr_read" bench/exchange_shp_ogr.c $(gdal-config --cflags) $(gdal-config --libs)

"$bin" make points "$NP" "$tmp/points"
"$bin" make polygons "$NG" "$tmp/polygons"

for name in points polygons; do
  ours=$(best "$bin" read "$tmp/$name")
  ogr=$(best "$tmp/ogr_read" "$tmp/$name.shp")
  echo "$name ours: $ours"
  echo "$name OGR:  $ogr"
  awk -v a="$ours" -v b="$ogr" -v n="$name" 'BEGIN{split(a,x," "); split(b,y," ");
    printf "%s ratio ours/OGR: time %.2f, peak memory %.2f\n", n, x[1]/y[1], x[5]/y[5]}'
done
same_work "yes (every shape, vertex and attribute of the same files, checksums side by side; one"
echo " thread on both sides)"
