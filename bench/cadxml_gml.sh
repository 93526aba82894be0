#!/usr/bin/env bash
# GML reading, ours against OGR's C API: a GML 2 document of about 100 MB
# (points, lines and polygons with a text, an integer and a decimal value,
# its schema beside it), written by the bench program. Each side reads every
# shape with every vertex and attribute; the script prints seconds, shapes,
# vertices, checksum and peak memory (KB) of each, fastest of three runs,
# and the ratios ours / OGR (below 1: ours is faster or smaller). OGR's
# checksum counts the identifier attribute as a field; ours takes it as a
# text field too.
#   bash bench/cadxml_gml.sh [megabytes]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_cadxml_gml
MB=${1:-100}
bench_tmp
gcc -O2 -o "$tmp/ogr_read" bench/exchange_shp_ogr.c $(gdal-config --cflags) $(gdal-config --libs)

"$bin" make "$MB" "$tmp/items.gml"
ours=$(best "$bin" read "$tmp/items.gml")
ogr=$(best "$tmp/ogr_read" "$tmp/items.gml")
echo "ours: $ours"
echo "OGR:  $ogr"
awk -v a="$ours" -v b="$ogr" 'BEGIN{split(a,x," "); split(b,y," ");
  printf "ratio ours/OGR: time %.2f, peak memory %.2f\n", x[1]/y[1], x[5]/y[5]}'
