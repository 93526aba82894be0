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

gcc -O2 -o "$tmp/ogr_read" bench/exchange_shp_ogr.c $(gdal-config --cflags) $(gdal-config --libs)

"$bin" make "$MB" "$tmp/items.gml"
bench_pairs "$tmp/items.gml"
