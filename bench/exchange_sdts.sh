#!/usr/bin/env bash
# Reading every value of a spatial data transfer's elevation model, ours
# (the layer factory, as bench_raster_grid_formats reads any grid) against
# GDAL's C API (raster_grid_formats_gdal.c): a ROWS x COLS (default 3000 x
# 3000) model of 2-byte cells written by tests/.../tools/make_sdts.py.
# Prints seconds, cells, checksum, peak memory (KB) and processor seconds
# of each, fastest of RUNS runs, and the ratios ours / GDAL (below 1: ours is faster or
# smaller). Ours holds the whole grid in memory; GDAL reads one row of
# cell records at a time.
#   ROWS=1000 COLS=1000 bash bench/exchange_sdts.sh
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_raster_grid_formats
ROWS=${ROWS:-3000}
COLS=${COLS:-3000}
RUNS=${RUNS:-3}
bench_tmp
export GDAL_PAM_ENABLED=NO
gcc -O2 -o "$tmp/gdal_read" bench/raster_grid_formats_gdal.c $(gdal-config --cflags) $(gdal-config --libs) -lm
/usr/bin/python3 tests/engine/formats/exchange/tools/make_sdts.py --dem "$ROWS" "$COLS" "$tmp/dem"
cat "$tmp"/dem/* >/dev/null
ours=$(best "$bin" read "$tmp/dem/TESTCATD.DDF")
peer=$(best "$tmp/gdal_read" "$tmp/dem/TESTCATD.DDF")
echo "sdts ours: $ours"
echo "sdts GDAL: $peer"
awk -v a="$ours" -v b="$peer" 'BEGIN{split(a,x," "); split(b,y," ");
  printf "sdts ratio ours/GDAL: time %.2f, processor time %.2f, peak memory %.2f\n", x[1]/y[1], x[5]/y[5], x[4]/y[4]}'
same_work "yes (every cell of the same model, the same cells and checksum; one thread on both"
echo " sides); the memory differs by method: ours holds the grid, GDAL a row at a time"
