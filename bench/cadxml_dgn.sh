#!/usr/bin/env bash
# Design file (version 7) reading, ours against OGR's C API: a file of
# 1,000,000 elements (line strings and texts) written by the bench program.
# Each side reads every shape and every attribute; the script prints
# seconds, records, vertices, checksum and peak memory (KB) of each,
# fastest of three runs, and the ratios ours / OGR (below 1: ours is
# faster). The checksums differ: the fields differ (OGR: type, graphic
# group, colour, text; ours: elevation, colour + 1, weight + 1, angle).
#   bash bench/cadxml_dgn.sh [elements]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_cadxml_dgn
N=${1:-1000000}
bench_tmp
gcc -O2 -o "$tmp/ogr_read" bench/exchange_shp_ogr.c $(gdal-config --cflags) $(gdal-config --libs)
"$bin" make "$N" "$tmp/big.dgn"
ours=$(best "$bin" read "$tmp/big.dgn")
ogr=$(best "$tmp/ogr_read" "$tmp/big.dgn" 2>/dev/null)
echo "dgn ours: $ours"
echo "dgn OGR:  $ogr"
awk -v a="$ours" -v b="$ogr" 'BEGIN{split(a,x," "); split(b,y," ");
  printf "dgn ratio ours/OGR: time %.2f, peak memory %.2f\n", x[1]/y[1], x[5]/y[5]}'
same_work "yes in reading (every element, vertex and attribute of the same file, one thread on both"
echo " sides); the checksums differ because the fields each side makes differ (see above)"
