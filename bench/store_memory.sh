#!/usr/bin/env bash
# Peak memory of the load-all readers beside OGR's C API, and what our store
# costs a shape: the TIGER/Line set and the export file of
# exchange_tiger_e00.sh, the GPX and GML documents of cadxml_gpx.sh and
# cadxml_gml.sh, the MIF/MID pair of exchange_mapinfo.sh and the drawing of
# cadxml_dxf.sh, each written by its bench program. Each side reads every
# shape, vertex and attribute. OGR reads twice: streaming (its features
# handed out one at a time, as its own readers work) and into an in-memory
# copy (every feature copied into a Memory-driver layer in the same process,
# then read back: a peer that, like our store, holds every shape at once,
# store_memory_ogr.c). For each file and each of RUNS passes (three by
# default) the script prints the three peaks (KB), the ratios ours / OGR
# streaming and ours / OGR in memory (the second beside its target, 1.5),
# our peak in bytes a shape and what the coordinates alone take (16 bytes a
# vertex); then the lowest and highest of both ratios a file. Each line
# carries every side's checksum (sums over the vertices and attributes
# read), which a change of the store must leave as they are; OGR's two
# sides read the same layers and so give the same one.
#   bash bench/store_memory.sh [tiger chains] [gpx MB] [gml MB] [mif polygons] [dxf entities] [e00 arcs]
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
NE=${6:-300000}
TARGET=1.5
bench_tmp
gcc -O2 -o "$tmp/ogr_read" bench/exchange_shp_ogr.c $(gdal-config --cflags) $(gdal-config --libs)
gcc -O2 -o "$tmp/ogr_gpx" bench/cadxml_gpx_ogr.c $(gdal-config --cflags) $(gdal-config --libs)
gcc -O2 -o "$tmp/ogr_memory" bench/store_memory_ogr.c $(gdal-config --cflags) $(gdal-config --libs)

"$B/bench_exchange_tiger_e00" make tiger "$NT" "$tmp/TGR99001"
"$B/bench_cadxml_gpx" make "$GPX_MB" "$tmp/tracks.gpx"
"$B/bench_cadxml_gml" make "$GML_MB" "$tmp/items.gml"
"$B/bench_exchange_shp" make polygons "$NM" "$tmp/polygons"
ogr2ogr -f "MapInfo File" -dsco FORMAT=MIF "$tmp/polygons.mif" "$tmp/polygons.shp"
"$B/bench_cadxml_dxf" make "$ND" "$tmp/drawing.dxf"
"$B/bench_exchange_tiger_e00" make e00 "$NE" "$tmp/cover.e00"

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
# name | file | our command | OGR's streaming command | OGR's in-memory
# command (both after the file) | environment for OGR | the file ours reads
# (default: the same)
runs() {
  local name=$1 file=$2 ours=$3 ogr=$4 mem=$5 env=${6:-} own=${7:-$2} o g m
  for i in $(seq "${RUNS:-3}"); do
    o=$($ours "$own")
    g=$(env $env $ogr "$file" 2>/dev/null)
    m=$(env $env $mem "$file" 2>/dev/null)
    awk -v n="$name" -v i="$i" -v a="$o" -v b="$g" -v c="$m" -v t="$TARGET" 'BEGIN { split(a, x, " "); split(b, y, " "); split(c, z, " ")
      printf "%s run %d: shapes %d, vertices %d, peak ours %d KB, OGR streaming %d KB, OGR in memory %d KB, ratio streaming %.2f, ratio in memory %.2f (target %s), ours %.0f bytes a shape (coordinates alone %.0f), checksum ours %s OGR %s OGR in memory %s\n",
        n, i, x[2], x[3], x[5], y[5], z[5], x[5] / y[5], x[5] / z[5], t, x[5] * 1024 / x[2], 16 * x[3] / x[2], x[4], y[4], z[4] }'
  done | tee "$tmp/$name.runs"
  awk -v n="$name" -v t="$TARGET" '{ q = ""; for (k = 1; k <= NF; ++k) { if ($k == "streaming" && $(k + 1) ~ /^[0-9.]+,$/) r = $(k + 1) + 0
                                           if ($k == "(target" && q == "") q = $(k - 1) + 0 }
      if (NR == 1 || r < lo) lo = r; if (NR == 1 || r > hi) hi = r
      if (NR == 1 || q < qlo) qlo = q; if (NR == 1 || q > qhi) qhi = q }
    END { printf "%s ratio ours/OGR peak memory (min-max of %d runs): streaming %.2f-%.2f, in memory %.2f-%.2f (target %s)\n", n, NR, lo, hi, qlo, qhi, t }' "$tmp/$name.runs"
}
runs tiger "$tmp/TGR99001.RT1" "$B/bench_exchange_tiger_e00 read" "$tmp/ogr_read" "$tmp/ogr_memory"
runs gpx "$tmp/tracks.gpx" "$B/bench_cadxml_gpx read" "$tmp/ogr_gpx" "$tmp/ogr_memory -a"
runs gml "$tmp/items.gml" "$B/bench_cadxml_gml read" "$tmp/ogr_read" "$tmp/ogr_memory"
runs mif "$tmp/polygons.mif" "$B/bench_exchange_shp_layer" "$tmp/ogr_read" "$tmp/ogr_memory"
runs dxf "$tmp/drawing.dxf" "$B/bench_cadxml_dxf read" "$tmp/ogr_read" "$tmp/ogr_memory" DXF_MERGE_BLOCK_GEOMETRIES=FALSE
runs e00 "$tmp/cover.e00" "$B/bench_exchange_tiger_e00 read" "$tmp/ogr_read" "$tmp/ogr_memory" "" "$tmp/cover.e00?arc"
same_work "yes (every shape, vertex and attribute of the same files, one thread each for the"
echo " store; the GML parse, where it runs on a second thread, changes no memory figure); OGR"
echo " streaming hands its features out one at a time, OGR in memory and ours keep every shape,"
echo " as the layer's model asks"
