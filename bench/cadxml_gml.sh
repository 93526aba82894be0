#!/usr/bin/env bash
# GML reading, ours against OGR's C API: a GML 2 document of about 100 MB
# (points, lines and polygons with a text, an integer and a decimal value,
# its schema beside it), written by the bench program. Each side reads every
# shape with every vertex and attribute; the script prints seconds, shapes,
# vertices, checksum and peak memory (KB) of each of three runs, and the
# ratios ours / OGR (wall time, processor time, peak memory) of each run
# beside its OGR run: their minimum and maximum. OGR's
# checksum counts the identifier attribute as a field; ours takes it as a
# text field too. Last, the page faults of one more run of each.
# Ours parses a document this large on a second thread while the first
# makes the shapes when a processor is idle at the open (and the store
# readies its next run of memory on a third): its wall time is then below
# its processor time. On a busy machine it parses on the reading thread,
# which saves the hand-over's processor time; a loaded machine shows in
# the ratios.
#   bash bench/cadxml_gml.sh [megabytes]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_cadxml_gml
MB=${1:-100}
bench_tmp

gcc -O2 -o "$tmp/ogr_read" bench/exchange_shp_ogr.c $(gdal-config --cflags) $(gdal-config --libs)

"$bin" make "$MB" "$tmp/items.gml"
bench_pairs "$tmp/items.gml"
# The page faults, user and system time of one more run of each side: ours
# keeps every shape in memory (OGR hands features out one at a time), and
# each new page of that memory costs a fault and the kernel's zeroing (and,
# for its huge pages on a busy machine, compaction), system time that
# counts in the processor time.
/usr/bin/time -f "page faults ours: %R (user %U s, system %S s)" "$bin" read "$tmp/items.gml" >/dev/null
/usr/bin/time -f "page faults OGR:  %R (user %U s, system %S s)" "$tmp/ogr_read" "$tmp/items.gml" >/dev/null
bench_threads "ours (parse thread when a processor is idle)" "$bin" read "$tmp/items.gml"
same_work "yes (every shape, vertex and attribute of the same document, checksums side by side);"
echo " OGR one thread, ours parses on a thread beside when a processor is idle: processor time in the ratios, and a"
echo " one-processor run above"
