#!/usr/bin/env bash
# DXF reading, ours against OGR's C API: a text drawing of 500,000 entities
# (lines, bulged light-weight polylines, circles, texts, and every fifth a
# turned, scaled reference of a three-entity block), written by the bench
# program. Each side reads every shape (blocks expanded: OGR with its block
# geometries unmerged, one feature per block entity as the layer makes
# them) with every vertex and attribute; the script prints seconds, shapes,
# vertices, checksum and peak memory (KB) of each, fastest of three runs,
# and the ratios ours / OGR (below 1: ours is faster or smaller). Vertex
# counts differ: arcs are stroked at other steps on each side.
#   bash bench/cadxml_dxf.sh [entities]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_cadxml_dxf
N=${1:-500000}
bench_tmp
gcc -O2 -o "$tmp/ogr_read" bench/exchange_shp_ogr.c $(gdal-config --cflags) $(gdal-config --libs)

"$bin" make "$N" "$tmp/drawing.dxf"
ours=$(best "$bin" read "$tmp/drawing.dxf")
ogr=$(DXF_MERGE_BLOCK_GEOMETRIES=FALSE best "$tmp/ogr_read" "$tmp/drawing.dxf")
echo "ours: $ours"
echo "OGR:  $ogr"
awk -v a="$ours" -v b="$ogr" 'BEGIN{split(a,x," "); split(b,y," ");
  printf "ratio ours/OGR: time %.2f, peak memory %.2f\n", x[1]/y[1], x[5]/y[5]}'
same_work "yes in reading (every entity, blocks expanded, every attribute; one thread on both sides);"
echo " vertex counts differ where arcs are stroked at other steps"
