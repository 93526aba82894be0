#!/usr/bin/env bash
# Peak memory of the load-all readers beside OGR's C API, and what our store
# costs a shape: the TIGER/Line set of exchange_tiger_e00.sh, the GPX and
# GML documents of cadxml_gpx.sh and cadxml_gml.sh, the MIF/MID pair of
# exchange_mapinfo.sh and the drawing of cadxml_dxf.sh, each written by its
# bench program. Each side reads every shape, vertex and attribute. For each
# file and each of RUNS passes (three by default) the script prints both
# peaks (KB), the ratio ours / OGR and our peak in bytes a shape; then the
# lowest and highest ratio a file. Each line carries both sides' checksums
# (sums over the vertices and attributes read), which a change of the store
# must leave as they are. Ours holds every shape in its store (the
# layer's model), OGR hands features out one at a time: a floor for ours is
# what the coordinates alone take, printed beside (16 bytes a vertex).
#   bash bench/store_memory.sh [tiger chains] [gpx MB] [gml MB] [mif polygons] [dxf entities]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_exchange_tiger_e00
B=$BUILD_DIR/bench
for b in bench_cadxml_gpx bench_cadxml_gml bench_exchange_shp bench_exchange_shp_layer bench_cadxml_dxf; do
  [ -x "$B/$b" ] || { echo "missing $B/$b" >&2; exit 1; }
done
NT=${1:-1000000}
GPX_MB=${2:-100}
GML_MB=${3:-100}
NM=${4:-100000}
ND=${5:-500000}
bench_tmp
gcc -O2 -o "$tmp/ogr_read" bench/exchange_shp_ogr.c $(gdal-config --cflags) $(gdal-config --libs)
gcc -O2 -o "$tmp/ogr_gpx" bench/cadxml_gpx_ogr.c $(gdal-config --cflags) $(gdal-config --libs)

"$B/bench_exchange_tiger_e00" make tiger "$NT" "$tmp/TGR99001"
"$B/bench_cadxml_gpx" make "$GPX_MB" "$tmp/tracks.gpx"
"$B/bench_cadxml_gml" make "$GML_MB" "$tmp/items.gml"
"$B/bench_exchange_shp" make polygons "$NM" "$tmp/polygons"
ogr2ogr -f "MapInfo File" -dsco FORMAT=MIF "$tmp/polygons.mif" "$tmp/polygons.shp"
"$B/bench_cadxml_dxf" make "$ND" "$tmp/drawing.dxf"

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
# name | our command | OGR's command (after the file)
runs() {
  local name=$1 file=$2 ours=$3 ogr=$4 env=${5:-} o g
  for i in $(seq "${RUNS:-3}"); do
    o=$($ours "$file")
    g=$(env $env $ogr "$file" 2>/dev/null)
    awk -v n="$name" -v i="$i" -v a="$o" -v b="$g" 'BEGIN { split(a, x, " "); split(b, y, " ")
      printf "%s run %d: shapes %d, vertices %d, peak ours %d KB, OGR %d KB, ratio %.2f, ours %.0f bytes a shape (coordinates alone %.0f), checksum ours %s OGR %s\n",
        n, i, x[2], x[3], x[5], y[5], x[5] / y[5], x[5] * 1024 / x[2], 16 * x[3] / x[2], x[4], y[4] }'
  done | tee "$tmp/$name.runs"
  awk -v n="$name" '{ r = $16 + 0; if (NR == 1 || r < lo) lo = r; if (NR == 1 || r > hi) hi = r }
    END { printf "%s ratio ours/OGR peak memory (min-max of %d runs): %.2f-%.2f\n", n, NR, lo, hi }' "$tmp/$name.runs"
}
runs tiger "$tmp/TGR99001.RT1" "$B/bench_exchange_tiger_e00 read" "$tmp/ogr_read"
runs gpx "$tmp/tracks.gpx" "$B/bench_cadxml_gpx read" "$tmp/ogr_gpx"
runs gml "$tmp/items.gml" "$B/bench_cadxml_gml read" "$tmp/ogr_read"
runs mif "$tmp/polygons.mif" "$B/bench_exchange_shp_layer" "$tmp/ogr_read"
runs dxf "$tmp/drawing.dxf" "$B/bench_cadxml_dxf read" "$tmp/ogr_read" DXF_MERGE_BLOCK_GEOMETRIES=FALSE
same_work "yes (every shape, vertex and attribute of the same files, one thread each for the"
echo " store; the GML parse runs on a second thread, which changes no memory figure); OGR streams"
echo " its features, ours keeps every shape, as the layer's model asks"
