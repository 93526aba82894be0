#!/usr/bin/env bash
# Tile-store pyramid against GDAL: a 16,384 x 16,384 RGB GeoTIFF (made with
# python3-gdal, a smooth pattern) built into a pyramid in an SQLite tile
# store (JPEG cells of quality 75, as GeoPackage's default for opaque tiles)
# beside gdal_translate -of GPKG followed by gdaladdo -r average (the same
# levels 2, 4, ... 32). Prints seconds and peak memory (KB), fastest of
# RUNS (default 1) runs, and the ratios ours / GDAL (below 1: ours is
# faster or smaller); GDAL also with GDAL_CACHEMAX=32 (MB) beside its
# default block cache.
#   bash bench/database_pixelstore.sh [size]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_database_pixelstore
N=${1:-16384}
RUNS=${RUNS:-1}
bench_tmp
/usr/bin/python3 - "$tmp/src.tif" "$N" <<'PY'
import sys
import numpy as np
from osgeo import gdal
path, n = sys.argv[1], int(sys.argv[2])
d = gdal.GetDriverByName("GTiff").Create(path, n, n, 3, gdal.GDT_Byte, ["TILED=YES"])
d.SetGeoTransform((0, 1, 0, n, 0, -1))
step = 1024
for y0 in range(0, n, step):
    y, x = np.mgrid[y0:y0 + step, 0:n]
    d.GetRasterBand(1).WriteArray(((x * 7 + y) % 256).astype(np.uint8), 0, y0)
    d.GetRasterBand(2).WriteArray(((y * 3) % 256).astype(np.uint8), 0, y0)
    d.GetRasterBand(3).WriteArray(((x ^ y) % 256).astype(np.uint8), 0, y0)
d = None
PY
cat >"$tmp/store.kvzps" <<INI
[RodadUVO Layer]
Storage=PixelStore2
Layer=PYRAMID
Dialect=SQLITE
ADO=Provider=SQLite;Data Source=ours.sqlite
INI
levels=""; f=2; while [ $((N / f)) -ge 256 ]; do levels="$levels $f"; f=$((f * 2)); done
ours() { rm -f "$tmp/ours.sqlite"; "$bin" build "$tmp/src.tif" "$tmp/store.kvzps" 0 75; }
gdal() {
  rm -f "$tmp/gdal.gpkg"
  local a b
  a=$(/usr/bin/time -f "%e %M" gdal_translate -q -of GPKG "$tmp/src.tif" "$tmp/gdal.gpkg" 2>&1 >/dev/null | tail -1)
  # shellcheck disable=SC2086
  b=$(/usr/bin/time -f "%e %M" gdaladdo -q -r average "$tmp/gdal.gpkg" $levels 2>&1 >/dev/null | tail -1)
  awk -v a="$a" -v b="$b" 'BEGIN{split(a,x," "); split(b,y," "); printf "%.3f 0 0 0 %d\n", x[1]+y[1], (x[2]>y[2]?x[2]:y[2])}'
}
o=$(best ours); g=$(best gdal); g32=$(GDAL_CACHEMAX=32 best gdal)
echo "pyramid ours: $o"
echo "pyramid GDAL: $g"
echo "pyramid GDAL, GDAL_CACHEMAX=32: $g32"
awk -v a="$o" -v b="$g" -v c="$g32" 'BEGIN{split(a,x," "); split(b,y," "); split(c,z," ");
  printf "pyramid ratio ours/GDAL: time %.2f, peak memory %.2f; beside GDAL_CACHEMAX=32: time %.2f, peak memory %.2f\n",
    x[1]/y[1], x[5]/y[5], x[1]/z[1], x[5]/z[5]}'
echo "same work: yes (the same source into the same levels of JPEG cells, quality 75, in SQLite;"
echo " GDAL as two processes, its time summed and its peak the larger; GDAL's peak memory depends"
echo " on its block cache, 5 % of the machine's memory by default, shown both ways)"
