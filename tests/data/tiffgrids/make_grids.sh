#!/bin/sh
# Makes the elevation grids of the tools window's TIFF page tests with GDAL:
#   grid10.tif    10 x 10 Int16, column x holds the value x (values 0..9)
#   grid1000.tif  1000 x 1000 Int16, a smooth surface of values 0..1998,
#                 LZW-compressed with a predictor so it stays small
#   float6.tif    3 x 2 Float32, six values from -1.88 to 1.41
#   demfloat.tif  30 x 30 Float32, a slope from 0 to 0.9 (metres)
#   voids.tif     60 x 60 Int16, terrain of 0..800 m with voids of -32768,
#                 which the file names as its no-data value
# Run from this folder: sh make_grids.sh
set -e
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# An ASCII grid is the simplest source gdal_translate reads.
python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
def write(name, n, value):
    with open(f"{d}/{name}.asc", "w") as f:
        f.write(f"ncols {n}\nnrows {n}\nxllcorner 0\nyllcorner 0\ncellsize 1\n")
        for y in range(n):
            f.write(" ".join(str(value(x, y)) for x in range(n)) + "\n")
write("grid10", 10, lambda x, y: x)
write("grid1000", 1000, lambda x, y: x + y)
with open(f"{d}/float6.asc", "w") as f:
    f.write("ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n")
    f.write("-1.88 -0.5 0.25\n0.9 1.0 1.41\n")
write("demfloat", 30, lambda x, y: round((x + y) * 0.9 / 58, 6))
def terrain(x, y):
    if 20 <= x < 30 and 20 <= y < 30 or (x * 7 + y * 3) % 97 == 0:
        return -32768
    return (x + y) * 800 // 118
write("voids", 60, terrain)
PY
gdal_translate -q -ot Int16 -of GTiff "$tmp/grid10.asc" grid10.tif
gdal_translate -q -ot Int16 -of GTiff -co COMPRESS=LZW -co PREDICTOR=2 \
  "$tmp/grid1000.asc" grid1000.tif
gdal_translate -q -ot Float32 -of GTiff "$tmp/float6.asc" float6.tif
gdal_translate -q -ot Float32 -of GTiff "$tmp/demfloat.asc" demfloat.tif
gdal_translate -q -ot Int16 -of GTiff -a_nodata -32768 "$tmp/voids.asc" voids.tif
