#!/usr/bin/env bash
# GPX reading, ours against OGR's C API: a file of about 100 MB (10,000
# waypoints, then tracks of 1,000 points with elevation and time), written
# by the bench program. Each side reads every object with every vertex and
# attribute: OGR all five of its layers (waypoints, routes, tracks, route
# and track points), the layer its one store (waypoints, tracks and a point
# per track vertex). The script prints seconds, shapes, vertices, checksum
# and peak memory (KB) of each, each of three runs, and the ratios ours / OGR
# (wall time, processor time, peak memory) of each run beside its OGR run:
# their minimum and maximum.
#   bash bench/cadxml_gpx.sh [megabytes]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_cadxml_gpx
MB=${1:-100}
bench_tmp

gcc -O2 -o "$tmp/ogr_read" bench/cadxml_gpx_ogr.c $(gdal-config --cflags) $(gdal-config --libs)

"$bin" make "$MB" "$tmp/tracks.gpx"
ls -l "$tmp/tracks.gpx" | awk '{printf "file: %.1f MB\n", $5 / 1048576}'
bench_pairs "$tmp/tracks.gpx"
same_work "yes (every object, vertex and attribute of the same file, checksums side by side; ours"
echo " keeps its shapes in one store, OGR hands features out; one thread on both sides)"
