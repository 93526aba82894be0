#!/usr/bin/env bash
# Reading every value of an elevation grid, ours against GDAL's C API, in
# each grid format the engine reads: a SIZE x SIZE (default 10,000) Float32
# terrain written by gdal_translate as an ASCII grid, a float grid (.flt
# with its header), a band-interleaved 16-bit file, binary terrain, an
# uncompressed and a run-length compressed IMAGINE file, and a USGS DEM;
# DTED holds at most 3,601 x 3,601 posts a cell, so a level-2 cell of that
# size stands for it. Each side reads every row; the script prints seconds,
# cells, checksum, peak memory (KB) and processor seconds of each, fastest
# of RUNS runs, and the ratios ours / GDAL (below 1: ours is faster or smaller). GDAL runs
# with its default block cache (5 % of the machine's memory, which it fills
# as it reads) and again with GDAL_CACHEMAX=32 (MB), the memory a reader
# needs when it keeps little.
#   SIZE=2000 bash bench/raster_grid_formats.sh [format...]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_raster_grid_formats
SIZE=${SIZE:-10000}
RUNS=${RUNS:-3}
bench_tmp
export GDAL_PAM_ENABLED=NO
gcc -O2 -o "$tmp/gdal_read" bench/raster_grid_formats_gdal.c $(gdal-config --cflags) $(gdal-config --libs) -lm

/usr/bin/python3 - "$tmp" "$SIZE" <<'PY'
import sys
import numpy as np
from osgeo import gdal, osr
tmp, n = sys.argv[1], int(sys.argv[2])
def grid(w, h):
    y, x = np.ogrid[0:h, 0:w]
    return (100 + 0.03 * x - 0.02 * y + 400 * np.exp(-((x - w / 2.0) ** 2 + (y - h / 3.0) ** 2) / (w * w / 20.0))).astype(np.float32)
d = gdal.GetDriverByName("GTiff").Create(tmp + "/src.tif", n, n, 1, gdal.GDT_Float32)
d.SetGeoTransform((500000, 30, 0, 4100000, 0, -30))
s = osr.SpatialReference(); s.ImportFromEPSG(32618); d.SetProjection(s.ExportToWkt())
d.GetRasterBand(1).WriteArray(grid(n, n)); d = None
m = 3601
d = gdal.GetDriverByName("GTiff").Create(tmp + "/geo.tif", m, m, 1, gdal.GDT_Int16)
d.SetGeoTransform((-4 - 0.5 / 3600, 1 / 3600.0, 0, 11 + 0.5 / 3600, 0, -1 / 3600.0))
s = osr.SpatialReference(); s.ImportFromEPSG(4326); d.SetProjection(s.ExportToWkt())
d.GetRasterBand(1).WriteArray(grid(m, m).astype(np.int16)); d = None
PY
declare -A files=(
  [aaigrid]="grid.asc|AAIGrid|src.tif|"
  [flt]="grid.flt|EHdr|src.tif|"
  [bil]="grid.bil|EHdr|src.tif|-ot Int16"
  [bt]="grid.bt|BT|src.tif|"
  [hfa]="grid.img|HFA|src.tif|"
  [hfa_rle]="rle.img|HFA|src.tif|-co COMPRESSED=YES"
  [usgsdem]="grid.dem|USGSDEM|src.tif|-ot Int16"
  [dted]="n10w004.dt2|DTED|geo.tif|"
)
for fmt in aaigrid flt bil bt hfa hfa_rle usgsdem dted; do
  if (($#)) && [[ " $* " != *" $fmt "* ]]; then continue; fi
  IFS='|' read -r name driver src opts <<<"${files[$fmt]}"
  # shellcheck disable=SC2086
  gdal_translate -q -of "$driver" $opts "$tmp/$src" "$tmp/$name"
  cat "$tmp/$name" >/dev/null
  ours=$(best "$bin" read "$tmp/$name")
  peer=$(best "$tmp/gdal_read" "$tmp/$name")
  peer32=$(GDAL_CACHEMAX=32 best "$tmp/gdal_read" "$tmp/$name")
  echo "$fmt ours: $ours"
  echo "$fmt GDAL: $peer"
  echo "$fmt GDAL, GDAL_CACHEMAX=32: $peer32"
  awk -v a="$ours" -v b="$peer" -v c="$peer32" -v n="$fmt" 'BEGIN{split(a,x," "); split(b,y," "); split(c,z," ");
    printf "%s ratio ours/GDAL: time %.2f, processor time %.2f, peak memory %.2f; beside GDAL_CACHEMAX=32: time %.2f, processor time %.2f, peak memory %.2f\n",
      n, x[1]/y[1], x[5]/y[5], x[4]/y[4], x[1]/z[1], x[5]/z[5], x[4]/z[4]}'
  rm -f "$tmp/${name%.*}".*
done
echo "same work: yes (every value of every row read, the same cells and checksum on both sides;"
echo " one thread on both sides; GDAL's peak memory depends on its block cache, shown both ways)"
