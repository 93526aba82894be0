#!/usr/bin/env bash
# MapInfo reading, ours (through the layer: bench_exchange_shp_layer opens
# any vector file through the factory) against OGR's C API: the
# 100,000-polygon shapefile of exchange_shp.sh (20-vertex rings, a hole in
# every tenth; text, integer, real and date attributes) translated by
# ogr2ogr to a native table (.tab) and to a MIF/MID pair. Each side reads
# every shape and every attribute; the script prints seconds, records,
# vertices, checksum and peak memory (KB) of each, fastest of three runs,
# and the ratios ours / OGR (below 1: ours is faster).
#   bash bench/exchange_mapinfo.sh [polygons]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_exchange_shp_layer
shp_bin="$BUILD_DIR/bench/bench_exchange_shp"
[ -x "$shp_bin" ] || { echo "missing $shp_bin" >&2; exit 1; }
NG=${1:-100000}
bench_tmp
gcc -O2 -o "$tmp/ogr_read" bench/exchange_shp_ogr.c $(gdal-config --cflags) $(gdal-config --libs)

"$shp_bin" make polygons "$NG" "$tmp/polygons"
ogr2ogr -f "MapInfo File" "$tmp/polygons.tab" "$tmp/polygons.shp"
ogr2ogr -f "MapInfo File" -dsco FORMAT=MIF "$tmp/polygons.mif" "$tmp/polygons.shp"

for ext in tab mif; do
  ours=$(best "$bin" "$tmp/polygons.$ext")
  ogr=$(best "$tmp/ogr_read" "$tmp/polygons.$ext")
  echo "$ext ours: $ours"
  echo "$ext OGR:  $ogr"
  awk -v a="$ours" -v b="$ogr" -v n="$ext" 'BEGIN{split(a,x," "); split(b,y," ");
    printf "%s ratio ours/OGR: time %.2f, peak memory %.2f\n", n, x[1]/y[1], x[5]/y[5]}'
done
same_work "yes (every shape, vertex and attribute of the same files, checksums side by side; one"
echo " thread on both sides)"
