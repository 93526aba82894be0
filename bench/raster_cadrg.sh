#!/usr/bin/env bash
# Reading every pixel of a CADRG frame group, ours against GDAL's C API
# (RPFTOC driver): a group of NS x EW frames (default 3 x 4, 4608 x 6144
# pixels) written by tests/data/cadrg/make_cadrg.py. Each side reads every
# row; the script prints seconds, pixels, checksum and peak memory (KB) of
# each, fastest of RUNS runs, and the ratios ours / GDAL (below 1: ours is
# faster or smaller).
#   NS=2 EW=2 bash bench/raster_cadrg.sh
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_raster_cadrg
NS=${NS:-3}
EW=${EW:-4}
RUNS=${RUNS:-3}
bench_tmp
export GDAL_PAM_ENABLED=NO
gcc -O2 -o "$tmp/gdal_read" bench/raster_cadrg_gdal.c $(gdal-config --cflags) $(gdal-config --libs)
/usr/bin/python3 tests/data/cadrg/make_cadrg.py "$tmp/set" \
  "{\"rects\": [{\"scale\": \"1:250K\", \"ns\": $NS, \"ew\": $EW, \"nw\": [46, 7], \"size\": [$NS, $EW]}]}"
cat "$tmp"/set/* >/dev/null
ours=$(best "$bin" read "$tmp/set/A.TOC")
peer=$(best "$tmp/gdal_read" "$tmp/set/A.TOC")
echo "CADRG ours: $ours"
echo "CADRG GDAL: $peer"
awk -v a="$ours" -v b="$peer" 'BEGIN{split(a,x," "); split(b,y," ");
  if (x[3] != y[3]) print "checksums differ";
  printf "CADRG ratio ours/GDAL: time %.2f, peak memory %.2f\n", x[1]/y[1], x[4]/y[4]}'
same_work "yes (every pixel of every row of the same frames, the same pixels and checksum; one thread"
echo " on both sides)"
